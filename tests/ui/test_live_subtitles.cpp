/*
 * Runs live subtitles in a real MainWindow with a fake player and scripted extraction, recognition
 * and translation. Triggering the menu entry either refuses with a message box or creates a
 * manager, which asks for audio windows around the playing position on background workers. The
 * window's own timer is stopped, so a test sets the player's time and calls for a subtitle update
 * itself. Each manager gets its own LiveFakes, whose gate holds extraction back until the test
 * releases it; this makes the moments before and after a result observable. Cleanup must open the
 * gates before it waits for the workers.
 */
#include "audio/wav.h"
#include "fakes/fake_player.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "player/core/stream_relay.h"
#include "recognition/audio_samples.h"
#include "storage/settings.h"
#include "subtitles/live_subtitle_manager.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/app_error.h"
#include "utils/worker.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// One manager's outside world: extraction waits for the gate and records the start of each
// window asked for; the local engine answers one sentence "<tag> at <start>." from 0.5 to 3.5 s
// into the window. Scripted faults: the audio gone, no model, no translation.
struct LiveFakes {
    QString tag;
    // One release opens it for good: later windows of the same manager pass without waiting.
    Gate gate;
    std::mutex mutex;
    // Filled by worker threads in the order they get there, hence the mutex.
    QList<double> starts;
    bool audio_gone = false;
    bool no_model = false;
    bool no_translation = false;
    std::atomic<int> translates{0};

    // Returns a sorted copy, so comparisons do not depend on which worker came first. The first
    // element is therefore the earliest window in the video, not the first one requested.
    QList<double> asked()
    {
        std::lock_guard lock(mutex);
        QList<double> out = starts;
        std::sort(out.begin(), out.end());
        return out;
    }

    // The callbacks capture this object's address, so it must neither move nor be destroyed while
    // a manager or one of its workers can still call them.
    live_subtitles::Services services()
    {
        live_subtitles::Services s;
        // The window's start travels in the audio's loudness, so the answer names its window.
        s.extract = [this](const QString &, double start, double end, const QString &wav) {
            {
                // The lock covers the append alone. Held across the gate, it would block asked()
                // in the test that has yet to release the gate.
                std::lock_guard lock(mutex);
                starts.append(start);
            }
            gate.wait();
            // Read after the gate, so a test can set the fault once the window is already being
            // extracted.
            if (audio_gone)
                throw AppError(QStringLiteral("提取音频失败：Connection refused"));
            // Start 28 gives (280 + 100) / 2000 = 0.19, and start 0 gives 0.05 rather than
            // silence. The level stays below 1.0 for starts under 190 s, which covers the 60 and
            // 90 second videos used here.
            const float level = float(std::lround(start * 10) + 100) / 2000.0f;
            const std::vector<float> samples(size_t((end - start) * 16000), level);
            QFile f(wav);
            if (f.open(QIODevice::WriteOnly))
                f.write(audio::wav_bytes(samples, 16000));
        };
        s.transcribe = [this](const QString &, const std::vector<float> &samples) {
            if (no_model)
                throw AppError(QStringLiteral("本地模型未下载：whisper"));
            // The reverse of the level above: 0.19 × 2000 = 380, minus 100 is 280, over 10 is 28.
            // Rounding absorbs small errors picked up on the way through the WAV file.
            const double start = double(std::lround(samples.front() * 2000) - 100) / 10;
            const QString text = QStringLiteral("%1 at %2.").arg(tag).arg(start);
            // The segment's times count from the start of the window: for the window at 5 this
            // line belongs at 5.5 to 8.5 in the video.
            return TimedResult{text, {{0.5, 3.5, text}}};
        };
        s.recognize = [](const std::vector<float> &) { return QString(); };
        s.translate = [this](const QString &english) {
            ++translates;
            if (no_translation)
                throw AppError(QStringLiteral("没有可用的翻译引擎"));
            return QStringLiteral("译:") + english;
        };
        s.engine = [] { return QStringLiteral("local"); };
        // The "no model" status expected by says_once_and_stops_asking carries this text, not the
        // one thrown by transcribe.
        s.check_local = [this](const QString &) {
            if (no_model)
                throw AppError(QStringLiteral("未下载 Whisper 语音识别模型"));
        };
        // Returns at once, so a pause requested through this service costs the test no time.
        s.wait = [](int) {};
        return s;
    }
};

// Plain copies of what the box showed, so a test can check them after the box has closed.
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
    void lines_show_during_their_speech_and_steps_by_segment();
    void recognition_starts_at_once_and_keeps_ahead();
    void results_of_an_old_manager_are_dropped();
    void another_video_clears_lines_and_restarts_data();
    void another_video_clears_lines_and_restarts();
    void says_once_and_stops_asking_data();
    void says_once_and_stops_asking();

private:
    void open_fake_video(double seconds, double at = 0.0);
    // Stores the choice the model offer would otherwise ask for, so that triggering the entry goes
    // straight on without that box.
    void choose_builtin_once()
    {
        update_settings([](Settings &s) { s["live_builtin_recognizer"] = true; });
    }
    // Records the next modal message box and clicks the button labelled `click`.
    void answer_next_box(const QString &click);
    // Stands in for one firing of the stopped timer: the position is set first, because the update
    // works from the player's time.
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
    // Held by pointer, because the services capture each object's address and the vector
    // reallocates when a second manager adds its own.
    std::vector<std::unique_ptr<LiveFakes>> fakes_;
    std::optional<SeenBox> seen_;
    QStringList other_dialogs_;
    std::unique_ptr<QTimer> closer_;
};

// Builds a fresh home, window and set of fakes for each test and each data row. The services
// factory is replaced before anything can trigger the menu entry.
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
        // A message box is a QDialog too, so it has to be excluded here; answer_next_box deals
        // with those.
        if (modal && !qobject_cast<QMessageBox *>(modal) && qobject_cast<QDialog *>(modal)) {
            other_dialogs_ << modal->windowTitle();
            static_cast<QDialog *>(modal)->reject();
        }
    });
    closer_->start();
    // An empty file is enough, since the player and the extraction are fakes. It has to exist,
    // though, because starting on a missing file is refused.
    video_ = home_->path() + QStringLiteral("/talk.mp4");
    QFile f(video_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The audio address is set through a free function rather than the window, so it would carry
    // over from a link row into the next test.
    set_asr_source(std::nullopt);
}

// The order matters. Workers held at a gate could never finish, so the gates open first; then the
// workers are waited for, the window goes, and only then the fakes its services point to. The
// temporary home goes last.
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

// Sets the session and the player's numbers directly, without going through playback. Both times
// are given in seconds and stored in milliseconds.
void TestLiveSubtitles::open_fake_video(double seconds, double at)
{
    w_->session()->set_video(video_, video_);
    player_->length = qRound64(seconds * 1000);
    player_->time = qRound64(at * 1000);
}

// Call this before the action that opens the box: a modal box keeps trigger() from returning, and
// this timer fires inside the box's own event loop. It handles one box and then removes itself.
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
        // Stored before the click, because the click closes the box and lets the waiting test go
        // on.
        seen_ = seen;
        // With no button of that label the box is rejected, so the test fails on its checks
        // instead of hanging.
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
    // Rules out the model offer, so the box that appears can only be about the video.
    choose_builtin_once();
    if (!display.isEmpty()) {
        open_fake_video(duration);
        // A link in the first argument turns the video into a network one. Its audio address is
        // still unset from init(), which is the "not ready" case.
        if (display != QLatin1String("local"))
            w_->session()->set_video(display, w_->session()->video_address());
    }
    if (!file_exists)
        QVERIFY(QFile::remove(video_));
    // The entry can be clicked even when it will refuse; the reason is given on the click.
    QVERIFY(w_->act_live_subtitle->isEnabled());
    answer_next_box(QStringLiteral("OK"));
    w_->act_live_subtitle->trigger();
    QVERIFY(seen_);
    QCOMPARE(seen_->title, QStringLiteral("提示"));
    QCOMPARE(seen_->text, message.contains(QLatin1String("%1")) ? message.arg(video_) : message);
    QVERIFY(!w_->act_live_subtitle->isChecked());
    QVERIFY(!w_->_live_manager);
    // No fakes means that the services factory was never called, so the refusal came before any
    // manager was built.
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

// The built-in setting is left unset here, so the trigger brings up the offer. Only the third
// choice starts a manager and stores the setting.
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
    // Button order depends on the platform's style. Sorted by code unit, the labels come out as 使
    // (4F7F), 否 (5426), 是 (662F).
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

void TestLiveSubtitles::lines_show_during_their_speech_and_steps_by_segment()
{
    choose_builtin_once();
    open_fake_video(60, 1.0); // paused: no tick comes
    // Attached before the trigger, so the first line's signal is caught as well.
    QSignalSpy lines(w_->session(), &StudySession::sentence_changed);
    w_->act_live_subtitle->trigger();
    QVERIFY(w_->_live_manager);
    // Recognition starts at once, just before the playing position.
    QTRY_COMPARE(fakes(0).asked(), (QList<double>{0}));
    fakes(0).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M1 at 0."));
    QCOMPARE(w_->subtitle_label->translation(), QStringLiteral("译:M1 at 0."));
    QCOMPARE(lines.last(), (QVariantList{"M1 at 0.", "译:M1 at 0."}));
    QCOMPARE(w_->session()->current_cue()->text, QStringLiteral("M1 at 0."));
    QCOMPARE(std::make_pair(w_->session()->current_cue()->start, w_->session()->current_cue()->end), std::make_pair(0.5, 3.5));
    // Lets the following window finish too, as the tick at 5.5 below needs its line already there.
    QVERIFY(wait_for_tracked(10000));

    // Past the end of its speech the line goes, on the band and in the companion.
    tick_at(4.0);
    QCOMPARE(w_->subtitle_label->english(), QString());
    QCOMPARE(lines.last(), (QVariantList{"", ""}));
    QCOMPARE(w_->session()->current_cue()->text, QString());
    tick_at(5.4);
    QCOMPARE(w_->subtitle_label->english(), QString());
    tick_at(5.5); // the next window's line, from its own start
    QCOMPARE(w_->subtitle_label->english(), QStringLiteral("M1 at 5."));

    // Sentence stepping walks the 3-second segments, with the offset.
    tick_at(16.0);
    QCOMPARE(w_->session()->current_cue()->index, 5);
    w_->set_subtitle_offset(1.5); // subtitle time 17.5: segment 5
    QCOMPARE(w_->next_cue()->index, 6);
    // Segment 6 starts at 18.0 in subtitle time. A seek takes media time, so the offset is
    // subtracted.
    QCOMPARE(player_->seeks.last(), 16500); // 18.0 − 1.5
    // The player now stands at the jump's target, segment 6.
    QCOMPARE(w_->prev_cue()->index, 5);
    QCOMPARE(player_->seeks.last(), 13500);
    // Subtitle time 0.0 + 1.5 = 1.5, still in segment 0.
    tick_at(0.0);
    QVERIFY(!w_->prev_cue()); // segment 0 has no predecessor
    // Subtitle time 59.5 lies in segment 19, from 57 to 60; the next would start at 60, the
    // video's length.
    tick_at(58.0);
    QVERIFY(!w_->next_cue()); // past the end of the video
}

// The first window starts 2 seconds before the playing position, and recognition then runs on
// until it is 12 seconds ahead. Moving the position by a tick is what makes it ask again.
void TestLiveSubtitles::recognition_starts_at_once_and_keeps_ahead()
{
    choose_builtin_once();
    open_fake_video(60, 30.0);
    w_->act_live_subtitle->trigger();
    // The playing position's window first, alone.
    QTRY_COMPARE(fakes(0).asked(), (QList<double>{28}));
    // Gives a wrongly started second window time to show itself before the count is checked.
    QTest::qWait(50);
    QCOMPARE(w_->_live_running, 1);
    fakes(0).gate.release();
    QTRY_COMPARE(fakes(0).asked(), (QList<double>{28, 34}));
    QVERIFY(wait_for_tracked(10000));
    // Known until 42, twelve seconds ahead: nothing more yet.
    QCOMPARE(fakes(0).asked().size(), 2);
    // Known until 42, now only 11 seconds ahead, so the window at 42 is requested.
    tick_at(31.0);
    QTRY_COMPARE(fakes(0).asked(), (QList<double>{28, 34, 42}));
    QVERIFY(wait_for_tracked(10000));
    // A seek: a short window again, from just before the new position.
    tick_at(10.0);
    QTRY_COMPARE(fakes(0).asked().first(), 8.0);
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M1 at 8."));
}

// Both managers ask for the same window at 0, so only the tag M1 or M2 tells whose answer reached
// the label.
void TestLiveSubtitles::results_of_an_old_manager_are_dropped()
{
    choose_builtin_once();
    open_fake_video(60, 1.0);
    w_->act_live_subtitle->trigger();
    QTRY_COMPARE(fakes(0).asked().size(), 1);
    w_->act_live_subtitle->trigger(); // off
    w_->act_live_subtitle->trigger(); // on: a new manager
    QCOMPARE(fakes_.size(), size_t(2));
    QTRY_COMPARE(fakes(1).asked().size(), 1);
    fakes(0).gate.release();
    // The old worker has finished and the new one is still held at its gate.
    QTRY_COMPARE(tracked_count(), 1);
    // Delivers a result the old worker may have queued; without this the empty label below would
    // prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(w_->subtitle_label->english(), QString());
    fakes(1).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M2 at 0."));
}

void TestLiveSubtitles::another_video_clears_lines_and_restarts_data()
{
    QTest::addColumn<bool>("links");
    QTest::newRow("file to file") << false;
    QTest::newRow("link to link") << true;
}

void TestLiveSubtitles::another_video_clears_lines_and_restarts()
{
    QFETCH(bool, links);
    choose_builtin_once();
    open_fake_video(60, 1.0);
    if (links) {
        w_->session()->set_video(QStringLiteral("https://video.example/watch?v=1"),
                                QStringLiteral("https://video.example/watch?v=1"));
        // Needed before the trigger, since a link without an audio address is refused.
        set_asr_source(QStringLiteral("http://127.0.0.1:9/relay-1/asr"));
    }
    w_->act_live_subtitle->trigger();
    fakes(0).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M1 at 0."));
    QVERIFY(wait_for_tracked(10000));

    QSignalSpy lines(w_->session(), &StudySession::sentence_changed);
    const QString next =
        links ? QStringLiteral("https://video.example/watch?v=2") : home_->path() + "/other.mp4";
    if (!links) {
        QFile f(next);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Goes through the real playback path, so the window itself has to notice the change of video.
    w_->playback()->play_video(next, links ? next : QStringLiteral("other.mp4"));
    player_->playing = false; // the test moves the time
    if (links) {
        set_asr_source(QStringLiteral("http://127.0.0.1:9/relay-2/asr"));
        player_->length = -1; // still loading
    }
    // Where the old video had a line.
    tick_at(6.0);
    QCOMPARE(w_->subtitle_label->english(), QString());
    QCOMPARE(lines.last(), (QVariantList{"", ""}));
    QVERIFY(w_->act_live_subtitle->isChecked());
    if (links) {
        QCOMPARE(fakes_.size(), size_t(1)); // waits for the new video's length
        player_->length = 90000;
        tick_at(6.0);
    }
    QCOMPARE(fakes_.size(), size_t(2));
    QCOMPARE(w_->_live_manager->source(), links ? QStringLiteral("http://127.0.0.1:9/relay-2/asr") : next);
    // Two seconds before 6.0. Its line runs from 4.5 to 7.5 and so covers the current position.
    QTRY_COMPARE(fakes(1).asked(), (QList<double>{4}));
    QCOMPARE(w_->subtitle_label->english(), QString());
    fakes(1).gate.release();
    QTRY_COMPARE(w_->subtitle_label->english(), QStringLiteral("M2 at 4."));
    QCOMPARE(lines.last(), (QVariantList{"M2 at 4.", "译:M2 at 4."}));
}

void TestLiveSubtitles::says_once_and_stops_asking_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("stays_on");
    QTest::newRow("no model") << "no_model"
                              << "实时字幕无法识别：未下载 Whisper 语音识别模型" << false;
    QTest::newRow("the audio is gone")
        << "audio_gone"
        << "无法获取视频的音频，实时字幕已停止：提取音频失败：Connection refused" << false;
    QTest::newRow("no translation") << "no_translation"
                                    << "无法翻译成中文（没有可用的翻译引擎），实时字幕只显示英文" << true;
}

// The faults are set after the trigger but before the gate opens, so they strike a manager that is
// already running. Losing the translation leaves it on; the other two faults switch it off.
void TestLiveSubtitles::says_once_and_stops_asking()
{
    QFETCH(QString, fault);
    QFETCH(QString, status);
    QFETCH(bool, stays_on);
    choose_builtin_once();
    open_fake_video(60, 1.0);
    QStringList shown;
    // The status bar holds only its latest message, so all of them are collected to count repeats.
    connect(w_->statusBar(), &QStatusBar::messageChanged, this, [&shown](const QString &m) { shown << m; });
    w_->act_live_subtitle->trigger();
    LiveFakes &f = fakes(0);
    f.audio_gone = fault == "audio_gone";
    f.no_model = fault == "no_model";
    f.no_translation = fault == "no_translation";
    f.gate.release();
    QTRY_VERIFY(shown.contains(status));
    QVERIFY(wait_for_tracked(10000));
    // Positions spread over the video, each a chance to ask for more windows and repeat the
    // message.
    for (double t : {2.0, 6.0, 11.0, 20.0, 30.0})
        tick_at(t);
    QVERIFY(wait_for_tracked(10000));
    QCOMPARE(shown.count(status), 1);
    QCOMPARE(w_->act_live_subtitle->isChecked(), stays_on);
    QCOMPARE(bool(w_->_live_manager), stays_on);
    if (stays_on) {
        // One failed attempt is enough: later windows are recognised without calling the
        // translator again.
        QCOMPARE(f.translates.load(), 1);
        QVERIFY(f.asked().size() > 2); // recognition went on, in English
        tick_at(1.0);
        QCOMPARE(w_->subtitle_label->english(), QStringLiteral("M1 at 0."));
        QCOMPARE(w_->subtitle_label->translation(), QString());
    } else {
        QCOMPARE(f.asked().size(), fault == "audio_gone" ? 2 : 1); // one window (fetched twice)
    }
}

QTEST_MAIN(TestLiveSubtitles)
#include "test_live_subtitles.moc"
