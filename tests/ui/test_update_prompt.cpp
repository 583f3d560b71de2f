/*
 * Tests how the help controller checks for a newer version and reports the outcome in a message
 * box. A local HTTP server hands out a manifest chosen by the test and can hold its answer back at
 * a gate, so that the menu entry can be looked at while a check is running. The box is modal, so a
 * test calls answer_next_box before whatever opens it; a timer then copies the box into seen_ and
 * closes it. Addresses meant for the browser land in opened_. The server thread shares manifest_
 * and gate_ with the test under mutex_.
 */
#include "fakes/fake_player.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "ui/controllers/help_controller.h"
#include "ui/desktop/qt_chinese.h"
#include "ui/main_window.h"
#include "utils/update_check.h"
#include "utils/worker.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// A message box as the learner saw it, and the menu entry at that moment.
struct SeenPrompt {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool action_enabled = false;
    QString action_text;
};

// Sets these four fields only, so a result built here carries no changelog;
// prompt_opens_only_a_chosen_web_address counts on that.
UpdateResult result_of(const char *status, const QString &version = {}, const QString &download_url = {},
                       const QString &message = {})
{
    UpdateResult r;
    r.status = QString::fromLatin1(status);
    r.version = version;
    r.download_url = download_url;
    r.message = message;
    return r;
}

} // namespace

class TestUpdatePrompt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void check_runs_in_the_background_data();
    void check_runs_in_the_background();
    void outcome_messages_data();
    void outcome_messages();
    void prompt_opens_only_a_chosen_web_address_data();
    void prompt_opens_only_a_chosen_web_address();

private:
    // Records the next modal message box and clicks the button labelled `click` on it.
    void answer_next_box(const QString &click);

    LoopbackServer server_;
    std::mutex mutex_;
    std::string manifest_;
    // When null, the handler answers at once; when set, it waits until the gate is released.
    std::shared_ptr<Gate> gate_;
    std::atomic<int> requests_{0};

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
    // Empty until a box has been answered, so has_value() also proves that one appeared.
    std::optional<SeenPrompt> seen_;
    QList<QUrl> opened_;
};

void TestUpdatePrompt::initTestCase()
{
    // Has to be in place before the first box, because outcome_messages compares the standard
    // button's text with 确定.
    QVERIFY(install_qt_chinese());
    server_.http.Get("/update.json", [this](const httplib::Request &, httplib::Response &res) {
        ++requests_;
        std::shared_ptr<Gate> gate;
        std::string body;
        {
            // Both are copied under the lock and the wait comes after it is let go: cleanup needs
            // the same lock to release the gate, and would hang if the handler held it while
            // waiting.
            std::lock_guard lock(mutex_);
            gate = gate_;
            body = manifest_;
        }
        if (gate)
            gate->wait();
        res.set_content(body, "application/json");
    });
    QVERIFY(server_.start() > 0);
}

void TestUpdatePrompt::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QStringLiteral("update"), server_);
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->help()->set_open_url([this](const QUrl &url) {
        opened_.append(url);
        return true;
    });
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    seen_.reset();
    opened_.clear();
    requests_ = 0;
}

void TestUpdatePrompt::cleanup()
{
    {
        // A test that failed early may have left a request waiting at the gate, and the wait below
        // could not finish. After a passing check the gate has already been released, so release()
        // is then called a second time.
        std::lock_guard lock(mutex_);
        if (gate_)
            gate_->release();
        gate_.reset();
    }
    // Background work has to end before the window is destroyed, and the window goes before the
    // endpoints and the home it was built on.
    QVERIFY(wait_for_tracked(10000));
    w_.reset();
    endpoints_.reset();
    home_.reset();
}

// The timer fires in the event loop that the modal box itself runs, so it works while the caller
// is still blocked in the call that opened the box. It must therefore be armed before that call. A
// label that no button carries ends in reject(), like closing the box.
void TestUpdatePrompt::answer_next_box(const QString &click)
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, click] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the click, so that one call answers one box; deleteLater is used because
        // the timer is still emitting its own signal.
        timer->stop();
        timer->deleteLater();
        SeenPrompt seen{box->windowTitle(),
                        box->text(),
                        box->informativeText(),
                        box->icon(),
                        {},
                        w_->help()->check_update_action()->isEnabled(),
                        w_->help()->check_update_action()->text()};
        QAbstractButton *target = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            seen.buttons.append(b->text());
            if (b->text() == click)
                target = b;
        }
        // Stored before the box closes, since closing it lets the blocked caller go on to read
        // seen_.
        seen_ = seen;
        if (target)
            target->click();
        else
            box->reject();
    });
    timer->start(10);
}

void TestUpdatePrompt::check_runs_in_the_background_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    // The manifest names the running version, V1.63, so nothing newer is found; 1.64 in the next
    // row is newer.
    QTest::newRow("latest") << QByteArray(
        R"({"version": "V1.63", "download_url": "https://dl.corvane.test/a.exe"})")
                            << QStringLiteral("当前已是最新版本（V1.63）。") << QString();
    QTest::newRow("available") << QByteArray(
        R"({"version": "1.64", "download_url": "https://dl.corvane.test/a.exe",
                                               "changelog": "新增跟读评分"})")
                               << QStringLiteral("发现新版本 1.64（当前 V1.63）")
                               << QStringLiteral("新增跟读评分");
}

void TestUpdatePrompt::check_runs_in_the_background()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(mutex_);
        manifest_ = manifest.toStdString();
        gate_ = gate;
    }
    QAction *action = w_->help()->check_update_action();
    QVERIFY(action->isEnabled());
    action->trigger();
    QVERIFY(!action->isEnabled());
    QCOMPARE(action->text(), QStringLiteral("正在检查…"));
    // The request has now reached the server and is held at the gate, so the check is still
    // running during the steps below.
    QTRY_COMPARE(requests_.load(), 1);

    // While one check runs, asking again starts nothing.
    action->trigger();
    w_->help()->show_check_update();
    // Gives a second request, if one was wrongly started, time to arrive; a count taken at once
    // could miss it.
    QTest::qWait(100);
    QCOMPARE(requests_.load(), 1);
    QVERIFY(!action->isEnabled());

    // Armed before the gate opens, as the box may come up once the event loop runs again. The box
    // for the latest version lacks this button and is rejected instead.
    answer_next_box(QStringLiteral("稍后再说"));
    gate->release();
    QTRY_VERIFY(seen_.has_value());
    QCOMPARE(seen_->title, QStringLiteral("检查更新"));
    QCOMPARE(seen_->text, text);
    QCOMPARE(seen_->informative, informative);
    // The entry is back before the answer is shown.
    QVERIFY(seen_->action_enabled);
    QCOMPARE(seen_->action_text, QStringLiteral("检查更新"));
    QVERIFY(action->isEnabled());
    QVERIFY(opened_.isEmpty());
}

void TestUpdatePrompt::outcome_messages_data()
{
    QTest::addColumn<UpdateResult>("result");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    // The result says 1.60 but the text must say V1.63: the box names the running version, not the
    // one in the result.
    QTest::newRow("latest") << result_of("latest", QStringLiteral("1.60")) << int(QMessageBox::Information)
                            << QStringLiteral("当前已是最新版本（V1.63）。");
    QTest::newRow("unconfigured") << result_of("unconfigured") << int(QMessageBox::Information)
                                  << QStringLiteral("这个版本没有设置检查更新的地址，无法在程序里检查。\n请到"
                                                    "你下载本程序的地方查看是否有新版本。");
    QTest::newRow("error") << result_of("error", {}, {}, QStringLiteral("网络请求超时"))
                           << int(QMessageBox::Warning) << QStringLiteral("检查失败：网络请求超时");
    QTest::newRow("error without text")
        << result_of("error") << int(QMessageBox::Warning) << QStringLiteral("检查失败：未知错误");
    QTest::newRow("unknown status") << result_of("") << int(QMessageBox::Warning)
                                    << QStringLiteral("检查失败：未知错误");
}

void TestUpdatePrompt::outcome_messages()
{
    QFETCH(UpdateResult, result);
    QFETCH(int, icon);
    QFETCH(QString, text);
    answer_next_box({});
    // Returns only after the box has been closed, so seen_ can be read without waiting.
    w_->help()->on_update_checked(result);
    QVERIFY(seen_.has_value());
    QCOMPARE(seen_->title, QStringLiteral("检查更新"));
    QCOMPARE(int(seen_->icon), icon);
    QCOMPARE(seen_->text, text);
    // Qt's own button text comes from its Chinese catalogue, as the program loads it.
    QCOMPARE(seen_->buttons, QStringList{QStringLiteral("确定")});
}

void TestUpdatePrompt::prompt_opens_only_a_chosen_web_address_data()
{
    QTest::addColumn<QString>("download_url");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    const QString https = QStringLiteral("https://dl.corvane.test/corvane-1.64.exe?from=app&v=1.64");
    QTest::newRow("download") << https << QStringLiteral("前往下载") << https;
    QTest::newRow("later") << https << QStringLiteral("稍后再说") << QString();
    QTest::newRow("closed") << https << QString() << QString();
    // Blanks around the address are dropped before it is opened.
    QTest::newRow("plain http") << QStringLiteral(" http://dl.corvane.test/a.exe ")
                                << QStringLiteral("前往下载")
                                << QStringLiteral("http://dl.corvane.test/a.exe");
    QTest::newRow("file") << QStringLiteral("file:///tmp/a.exe") << QStringLiteral("前往下载") << QString();
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QStringLiteral("前往下载")
                                << QString();
    // Starts with the letters http, so a test for that prefix alone would let it through.
    QTest::newRow("http lookalike") << QStringLiteral("httpx://dl.corvane.test/a.exe")
                                    << QStringLiteral("前往下载") << QString();
}

void TestUpdatePrompt::prompt_opens_only_a_chosen_web_address()
{
    QFETCH(QString, download_url);
    QFETCH(QString, click);
    QFETCH(QString, opened);
    answer_next_box(click);
    w_->help()->prompt_update(result_of("available", QStringLiteral("1.64"), download_url));
    QVERIFY(seen_.has_value());
    // Holds for the refused addresses too: the download button is offered, but clicking it opens
    // nothing.
    QCOMPARE(seen_->buttons, QStringList({QStringLiteral("前往下载"), QStringLiteral("稍后再说")}));
    QCOMPARE(seen_->informative, QString()); // no changelog, no informative text
    if (opened.isEmpty()) {
        QVERIFY(opened_.isEmpty());
    } else {
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_[0].toString(), opened);
    }
}

QTEST_MAIN(TestUpdatePrompt)
#include "test_update_prompt.moc"
