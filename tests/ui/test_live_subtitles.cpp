#include "fakes/fake_player.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "player/core/stream_relay.h"
#include "recognition/audio_samples.h"
#include "storage/settings.h"
#include "subtitles/live_subtitle_manager.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/worker.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QtTest>

#include <mutex>

namespace {

// One manager's outside world: extraction waits for the gate, records which window it was
// asked for, and the local engine answers one sentence "<tag> window N." at 0.5–2.0 s.
struct LiveFakes {
    QString tag;
    Gate gate;
    std::mutex mutex;
    QList<int> windows_asked;

    QList<int> asked()
    {
        std::lock_guard lock(mutex);
        return windows_asked;
    }

    live_subtitles::Services services()
    {
        live_subtitles::Services s;
        // The window number travels in the audio's loudness, so the answer names its window.
        s.extract = [this](const QString &, double start, double end, const QString &wav) {
            const int window = int(start / 15);
            {
                std::lock_guard lock(mutex);
                windows_asked.append(window);
            }
            gate.wait();
            const std::vector<float> samples(size_t((end - start) * 16000), float(window + 1) / 100.0f);
            QFile f(wav);
            if (f.open(QIODevice::WriteOnly))
                f.write(audio_samples::wav_bytes(samples, 16000));
        };
        s.transcribe = [this](const QString &, const std::vector<float> &samples) {
            const long window = std::lround(samples.front() * 100) - 1;
            const QString text = QStringLiteral("%1 window %2.").arg(tag).arg(window);
            return TimedResult{text, {{0.5, 2.0, text}}};
        };
        s.recognize = [](const std::vector<float> &) { return QString(); };
        s.translate = [](const QString &english) { return QStringLiteral("译:") + english; };
        s.engine = [] { return QStringLiteral("local"); };
        s.local_available = [] { return true; };
        s.wait = [](int) {};
        return s;
    }
};

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
};

} // namespace

class TestLiveSubtitles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void refusals_leave_the_entry_unchecked_data();
    void refusals_leave_the_entry_unchecked();
    void model_offer_choices_data();
    void model_offer_choices();
    void band_shows_live_lines_and_steps_by_segment();
    void schedules_current_and_next_window_only();
    void results_of_an_old_manager_are_dropped();
    void another_video_switches_off();

private:
    void open_fake_video(double seconds);
    void choose_builtin_once()
    {
        update_settings([](Settings &s) { s["live_builtin_recognizer"] = true; });
    }
    // Records the next modal message box and clicks the button labelled `click`.
    void answer_next_box(const QString &click);
    void tick_at(double seconds)
    {
        player_->time = qRound64(seconds * 1000);
        w_->update_subtitle();
    }
    LiveFakes &fakes(int i) { return *fakes_[i]; }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
    QString video_;
    std::vector<std::unique_ptr<LiveFakes>> fakes_;
    std::optional<SeenBox> seen_;
    QStringList other_dialogs_;
    std::unique_ptr<QTimer> closer_;
};

void TestLiveSubtitles::init()
{
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->_timer.stop(); // ticks are driven by the test
    fakes_.clear();
    // A new fake world per manager, so each manager's answers can be told apart.
    w_->_live_services = [this] {
        fakes_.push_back(std::make_unique<LiveFakes>());
        LiveFakes *f = fakes_.back().get();
        f->tag = QStringLiteral("M%1").arg(fakes_.size());
        return f->services();
    };
    seen_.reset();
    other_dialogs_.clear();
    // Any other modal dialog (the model download window) is noted and closed.
    closer_ = std::make_unique<QTimer>();
    closer_->setInterval(20);
    connect(closer_.get(), &QTimer::timeout, this, [this] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && !qobject_cast<QMessageBox *>(modal) && qobject_cast<QDialog *>(modal)) {
            other_dialogs_ << modal->windowTitle();
            static_cast<QDialog *>(modal)->reject();
        }
    });
    closer_->start();
    video_ = home_->path() + QStringLiteral("/talk.mp4");
    QFile f(video_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    set_asr_source(std::nullopt);
}

void TestLiveSubtitles::cleanup()
{
    for (auto &f : fakes_)
        f->gate.release();
    QVERIFY(wait_for_tracked(10000));
    closer_.reset();
    w_.reset();
    fakes_.clear();
    home_.reset();
}

void TestLiveSubtitles::open_fake_video(double seconds)
{
    w_->current_video_path = video_;
    w_->_current_video_full_path = video_;
    player_->length = qRound64(seconds * 1000);
    player_->time = 0;
}

void TestLiveSubtitles::answer_next_box(const QString &click)
{
    auto *timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, click] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        SeenBox seen{box->windowTitle(), box->text(), {}};
        QAbstractButton *target = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            seen.buttons << b->text();
            if (b->text() == click)
                target = b;
        }
        seen_ = seen;
        if (target)
            target->click();
        else
            box->reject();
    });
    timer->start();
}

void TestLiveSubtitles::refusals_leave_the_entry_unchecked_data()
{
    QTest::addColumn<QString>("display"); // empty: no video opened
    QTest::addColumn<bool>("file_exists");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("message");
    QTest::newRow("no video") << QString() << true << 60.0 << QStringLiteral("请先打开一个视频");
    QTest::newRow("file gone") << QStringLiteral("local") << false << 60.0
                               << QStringLiteral("视频文件不存在：%1");
    QTest::newRow("length unknown") << QStringLiteral("local") << true << 0.0
                                    << QStringLiteral("视频尚未就绪，请等几秒后再试");
    QTest::newRow("network audio not ready") << QStringLiteral("https://video.example/watch?v=1") << true
                                             << 60.0 << QStringLiteral("网络视频尚未就绪，请等几秒后再试");
}

void TestLiveSubtitles::refusals_leave_the_entry_unchecked()
{
    QFETCH(QString, display);
    QFETCH(bool, file_exists);
    QFETCH(double, duration);
    QFETCH(QString, message);
    choose_builtin_once();
    if (!display.isEmpty()) {
        open_fake_video(duration);
        if (display != QLatin1String("local"))
            w_->current_video_path = display;
    }
    if (!file_exists)
        QVERIFY(QFile::remove(video_));
    QVERIFY(w_->act_live_subtitle->isEnabled());
    answer_next_box(QStringLiteral("OK"));
    w_->act_live_subtitle->trigger();
    QVERIFY(seen_);
    QCOMPARE(seen_->title, QStringLiteral("提示"));
    QCOMPARE(seen_->text, message.contains(QLatin1String("%1")) ? message.arg(video_) : message);
    QVERIFY(!w_->act_live_subtitle->isChecked());
    QVERIFY(!w_->_live_manager);
    QVERIFY(fakes_.empty());
}

void TestLiveSubtitles::model_offer_choices_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("model_dialog");
    QTest::newRow("download") << QStringLiteral("是") << false << true;
    QTest::newRow("not now") << QStringLiteral("否") << false << false;
    QTest::newRow("built-in, remembered") << QStringLiteral("使用内置识别") << true << false;
}

void TestLiveSubtitles::model_offer_choices()
{
    QFETCH(QString, choice);
    QFETCH(bool, started);
    QFETCH(bool, model_dialog);
    open_fake_video(60);
    answer_next_box(choice);
    w_->act_live_subtitle->trigger();
    QVERIFY(seen_);
    QCOMPARE(seen_->title, QStringLiteral("需要下载本地模型"));
    seen_->buttons.sort();
    QCOMPARE(seen_->buttons, (QStringList{"使用内置识别", "否", "是"}));
    QCOMPARE(other_dialogs_, model_dialog ? QStringList{"下载本地模型"} : QStringList{});
    QCOMPARE(w_->act_live_subtitle->isChecked(), started);
    QCOMPARE(bool(w_->_live_manager), started);
    QCOMPARE(setting_bool(load_settings(), "live_builtin_recognizer", false), started);
    if (!started)
        return;
    QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("实时字幕已开启，使用内置识别，请稍候"));
    // Off and on again: the choice stands, nothing is asked.
    w_->act_live_subtitle->trigger();
    QVERIFY(!w_->_live_manager);
    QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("实时字幕已关闭"));
    seen_.reset();
    w_->act_live_subtitle->trigger();
    QVERIFY(w_->_live_manager);
    QVERIFY(!seen_);
}

void TestLiveSubtitles::band_shows_live_lines_and_steps_by_segment()
{
    choose_builtin_once();
    open_fake_video(60);
    w_->act_live_subtitle->trigger();
    QVERIFY(w_->_live_manager);
    QSignalSpy lines(w_.get(), &MainWindow::current_sentence_changed);
    tick_at(1.0);
    QCOMPARE(w_->current_cue->index, 0);
    QCOMPARE(w_->current_cue->text, QString());
    fakes(0).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M1 window 0."));
    QCOMPARE(w_->subtitle_label->translation(), QStringLiteral("译:M1 window 0."));
    QCOMPARE(w_->current_cue->text, QStringLiteral("M1 window 0."));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), (QVariantList{"M1 window 0.", "译:M1 window 0."}));
    QVERIFY(wait_for_tracked(10000));

    // Window 1 was recognised ahead; reaching it shows its line at once.
    tick_at(16.0);
    QCOMPARE(w_->current_cue->index, 5);
    QCOMPARE(w_->subtitle_label->english(), QStringLiteral("M1 window 1."));
    // Sentence stepping walks the 3-second segments, with the offset.
    w_->set_subtitle_offset(1.5); // subtitle time 17.5: segment 5
    QCOMPARE(w_->next_cue()->index, 6);
    QCOMPARE(player_->seeks.last(), 16500); // 18.0 − 1.5
    // The player now stands at the jump's target, segment 6.
    QCOMPARE(w_->prev_cue()->index, 5);
    QCOMPARE(player_->seeks.last(), 13500);
    tick_at(0.0);
    QVERIFY(!w_->prev_cue()); // segment 0 has no predecessor
    tick_at(58.0);
    QVERIFY(!w_->next_cue()); // past the end of the video
}

void TestLiveSubtitles::schedules_current_and_next_window_only()
{
    choose_builtin_once();
    open_fake_video(60);
    w_->act_live_subtitle->trigger();
    tick_at(14.0);
    QTRY_COMPARE(fakes(0).asked().size(), 2);
    tick_at(16.0); // windows 1 and 2 wanted, but two are already running
    QTest::qWait(50);
    QCOMPARE(fakes(0).asked().size(), 2);
    const QList<int> asked = fakes(0).asked();
    QCOMPARE(QSet<int>(asked.begin(), asked.end()), (QSet<int>{0, 1}));
    QCOMPARE(w_->_live_running, (QSet<int>{0, 1}));
    fakes(0).gate.release();
    QTRY_VERIFY(w_->_live_running.isEmpty());
    tick_at(16.5);
    QTRY_COMPARE(fakes(0).asked().size(), 3);
    QCOMPARE(fakes(0).asked().last(), 2);
    QVERIFY(wait_for_tracked(10000));
    tick_at(17.0); // everything wanted is cached: nothing more is extracted
    QCOMPARE(fakes(0).asked().size(), 3);
}

void TestLiveSubtitles::results_of_an_old_manager_are_dropped()
{
    choose_builtin_once();
    open_fake_video(60);
    w_->act_live_subtitle->trigger();
    tick_at(1.0);
    QTRY_COMPARE(fakes(0).asked().size(), 2);
    w_->act_live_subtitle->trigger(); // off
    w_->act_live_subtitle->trigger(); // on: a new manager
    QCOMPARE(fakes_.size(), size_t(2));
    tick_at(1.0);
    QTRY_COMPARE(fakes(1).asked().size(), 2);
    fakes(0).gate.release();
    QTRY_COMPARE(tracked_count(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(w_->subtitle_label->english(), QString());
    fakes(1).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M2 window 0."));
}

void TestLiveSubtitles::another_video_switches_off()
{
    choose_builtin_once();
    open_fake_video(60);
    w_->act_live_subtitle->trigger();
    fakes(0).gate.release();
    tick_at(1.0);
    QVERIFY(w_->_live_manager);
    w_->current_video_path = home_->path() + QStringLiteral("/other.mp4");
    tick_at(1.1);
    QVERIFY(!w_->_live_manager);
    QVERIFY(!w_->act_live_subtitle->isChecked());
    QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("实时字幕已关闭"));
}

QTEST_MAIN(TestLiveSubtitles)
#include "test_live_subtitles.moc"
