/*
 * Checks how ShortAudioPlayer orders its work: a warm-up before the first clip, a bounded wait for
 * the old clip to stop, a settle pause, then play. Most tests hand it a ScriptedBackend and a
 * sleep hook that write to one Journal, so backend calls and pauses can be compared as a single
 * list and no real time passes. The last two tests use libVLC itself, first with dummy outputs and
 * then with a recorded PulseAudio sink. The backend is made by a factory on first use, which
 * several tests rely on.
 */
#include "audio/wav.h"
#include "fakes/pulse_sink.h"
#include "fakes/temp_home.h"
#include "learning/speech/tts.h"
#include "learning/speech/tts_common.h"
#include "player/core/short_audio_player.h"
#include "utils/app_error.h"

#include <QtTest>

#include <cmath>
#include <mutex>
#include <thread>

namespace {

// Everything the player asked of its backend and every wait, in order.
struct Journal {
    // Needed because concurrent_plays_do_not_interleave adds events from two threads.
    std::mutex mutex;
    QStringList events;
    void add(const QString &e)
    {
        std::lock_guard lock(mutex);
        events << e;
    }
    // Hands over the events and leaves the list empty, so the next take() shows just what happened
    // in between.
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// A scripted player: stop takes effect only after `stop_lag` state queries (-1: never).
class ScriptedBackend : public ShortAudioBackend {
public:
    explicit ScriptedBackend(Journal &j) : journal(j) {}
    Journal &journal;
    // Read at the moment stop() is called; changing it later does not alter a countdown already
    // running.
    int stop_lag = 0;
    QStringList unplayable;
    // State queries left until a delayed stop takes effect. Mutable because the const is_playing()
    // does the counting.
    mutable int pending = -1;
    mutable bool playing = false;

    bool set_media(const QString &path) override
    {
        journal.add(QStringLiteral("media ") + QFileInfo(path).fileName());
        return !unplayable.contains(QFileInfo(path).fileName());
    }
    void play() override
    {
        journal.add(QStringLiteral("play"));
        playing = true;
        // Cancels the countdown of an earlier stop, which would otherwise end the new clip.
        pending = -1;
    }
    void stop() override
    {
        journal.add(QStringLiteral("stop"));
        if (stop_lag == 0)
            playing = false;
        else
            pending = stop_lag;
    }
    bool is_playing() const override
    {
        // With stop_lag 3 the first two queries still answer true and the third false. A lag of -1
        // is never above 0, so the clip goes on reporting that it plays.
        if (pending > 0 && --pending == 0)
            playing = false;
        return playing;
    }
};

// The four bytes are no playable audio; the scripted backend looks at the file name alone, but the
// player refuses a path that does not exist.
QString touch(const QTemporaryDir &dir, const QString &name)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("RIFF");
    return f.fileName();
}

// A tone of the given length as a WAV file.
QString tone(const QString &path, double seconds, double hz)
{
    QByteArray pcm;
    const int n = int(seconds * 22050);
    for (int i = 0; i < n; ++i) {
        // A peak of 8000 stays well inside the 16-bit range of 32767. Two seconds make 44100
        // samples, or 88200 bytes.
        const qint16 v = qint16(8000 * std::sin(2 * M_PI * hz * i / 22050));
        // Low byte first, as WAV data requires. The cast to quint16 comes before the shift so that
        // negative samples keep their bit pattern: -2 becomes 0xfffe and is stored as fe ff.
        pcm.append(char(quint16(v) & 0xff));
        pcm.append(char(quint16(v) >> 8));
    }
    audio::write_wav(path, pcm, 22050);
    return path;
}

// Adds up the recorded waits in the half-open span [from, to): "stop", "wait 5", "wait 5" gives
// 10.
int total_wait(const QStringList &events, qsizetype from, qsizetype to)
{
    int ms = 0;
    for (qsizetype i = from; i < to; ++i)
        if (events[i].startsWith(QLatin1String("wait ")))
            ms += events[i].mid(5).toInt();
    return ms;
}

} // namespace

class TestShortAudioPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_play_warms_up_once();
    void playing_clip_is_stopped_within_half_a_second_data();
    void playing_clip_is_stopped_within_half_a_second();
    void warmup_problems_are_ignored_data();
    void warmup_problems_are_ignored();
    void failures_of_play_reach_the_caller();
    void queries_before_first_use_create_nothing();
    void concurrent_plays_do_not_interleave();
    void real_libvlc_player();
    void short_clips_heard_whole_on_a_real_sink();

private:
    ShortAudioTimings recording(Journal &j)
    {
        ShortAudioTimings t;
        // The hook keeps a reference to the journal, so the journal must be declared before the
        // player and outlive it.
        t.sleep = [&j](int ms) { j.add(QStringLiteral("wait %1").arg(ms)); };
        return t;
    }
    QTemporaryDir dir_;
};

void TestShortAudioPlayer::first_play_warms_up_once()
{
    Journal j;
    // The player owns the backend; this pointer is set when the factory runs, during the first
    // play(), and dangles once the player is gone.
    ScriptedBackend *backend = nullptr;
    ShortAudioPlayer player(
        [&] {
            auto b = std::make_unique<ScriptedBackend>(j);
            backend = b.get();
            return std::unique_ptr<ShortAudioBackend>(std::move(b));
        },
        [&] { return touch(dir_, QStringLiteral("silence.wav")); }, recording(j));
    const QString a = touch(dir_, QStringLiteral("a.mp3"));
    const QString b = touch(dir_, QStringLiteral("b.mp3"));

    player.play(a);
    // The silent clip runs for 150 ms and is stopped before the real clip is even opened; the 50
    // ms lie between opening a clip and playing it.
    QCOMPARE(j.take(), (QStringList{"media silence.wav", "play", "wait 150", "stop", "media a.mp3", "wait 50",
                                    "play"}));
    QVERIFY(player.is_playing());

    // The next clip stops the first; no second warm-up.
    backend->stop_lag = 3;
    player.play(b);
    // Three queries are needed for a lag of 3: two answer "still playing" and cost 5 ms each, the
    // third lets the new clip in.
    QCOMPARE(j.take(), (QStringList{"stop", "wait 5", "wait 5", "media b.mp3", "wait 50", "play"}));
    backend->stop_lag = 0;
    player.stop();
    QCOMPARE(j.take(), QStringList{"stop"});
    QVERIFY(!player.is_playing());
}

void TestShortAudioPlayer::playing_clip_is_stopped_within_half_a_second_data()
{
    QTest::addColumn<int>("stop_lag");
    QTest::addColumn<int>("waited");
    QTest::newRow("stops at once") << 0 << 0;
    // The 21st query is the first to report a stopped clip, so 20 waits of 5 ms come before it:
    // 100 ms.
    QTest::newRow("stops after 20 polls") << 21 << 100;
    // The player gives up waiting after 500 ms and starts the new clip all the same.
    QTest::newRow("never reports stopped") << -1 << 500;
}

void TestShortAudioPlayer::playing_clip_is_stopped_within_half_a_second()
{
    QFETCH(int, stop_lag);
    QFETCH(int, waited);
    Journal j;
    ScriptedBackend *backend = nullptr;
    ShortAudioPlayer player(
        [&] {
            auto b = std::make_unique<ScriptedBackend>(j);
            backend = b.get();
            return std::unique_ptr<ShortAudioBackend>(std::move(b));
        },
        {}, recording(j));
    player.play(touch(dir_, QStringLiteral("a.mp3")));
    // Drops the events of the first clip, so that the list below starts with the stop.
    j.take();
    backend->stop_lag = stop_lag;
    player.play(touch(dir_, QStringLiteral("b.mp3")));
    const QStringList events = j.take();
    const qsizetype media = events.indexOf(QStringLiteral("media b.mp3"));
    QCOMPARE(events.first(), QStringLiteral("stop"));
    // Also rules out -1, the answer of indexOf when the clip was never opened.
    QVERIFY(media > 0);
    QCOMPARE(total_wait(events, 0, media), waited);
    QCOMPARE(events.last(), QStringLiteral("play"));
}

void TestShortAudioPlayer::warmup_problems_are_ignored_data()
{
    QTest::addColumn<QString>("clip"); // what the clip provider gives
    QTest::addColumn<QStringList>("expected");
    // An empty path from the provider skips the warm-up altogether.
    QTest::newRow("clip cannot be written") << "" << QStringList{"media a.mp3", "wait 50", "play"};
    // A clip that cannot be opened is not played, so its 150 ms wait and its stop are missing too.
    QTest::newRow("clip cannot be opened")
        << "broken.wav" << QStringList{"media broken.wav", "media a.mp3", "wait 50", "play"};
}

void TestShortAudioPlayer::warmup_problems_are_ignored()
{
    QFETCH(QString, clip);
    QFETCH(QStringList, expected);
    Journal j;
    ShortAudioPlayer player(
        [&] {
            auto b = std::make_unique<ScriptedBackend>(j);
            b->unplayable << QStringLiteral("broken.wav");
            return std::unique_ptr<ShortAudioBackend>(std::move(b));
        },
        [&] { return clip.isEmpty() ? QString() : touch(dir_, clip); }, recording(j));
    player.play(touch(dir_, QStringLiteral("a.mp3")));
    QCOMPARE(j.take(), expected);
}

void TestShortAudioPlayer::failures_of_play_reach_the_caller()
{
    Journal j;
    ShortAudioPlayer player(
        [&] {
            auto b = std::make_unique<ScriptedBackend>(j);
            b->unplayable << QStringLiteral("bad.mp3");
            return std::unique_ptr<ShortAudioBackend>(std::move(b));
        },
        {}, recording(j));
    const auto message = [&](const QString &path) {
        try {
            player.play(path);
        } catch (const AppError &e) {
            return e.message();
        }
        // A marker instead of an empty string, so that a play() that wrongly succeeds shows up as
        // such in the comparison.
        return QStringLiteral("<no failure>");
    };
    QCOMPARE(message(dir_.filePath(QStringLiteral("missing.mp3"))), QStringLiteral("音频文件不存在"));
    QCOMPARE(message(touch(dir_, QStringLiteral("bad.mp3"))), QStringLiteral("无法播放这个音频文件"));

    ShortAudioPlayer broken(
        []() -> std::unique_ptr<ShortAudioBackend> {
            // Surfaces from play(), not from the constructor: the player is built outside the try
            // block.
            throw AppError(QStringLiteral("无法初始化音频播放组件（libVLC）"));
        },
        {});
    try {
        broken.play(touch(dir_, QStringLiteral("a.mp3")));
        QFAIL("no failure");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("无法初始化音频播放组件（libVLC）"));
    }
    // After the failed creation there is still no backend, and both calls must cope with that.
    broken.stop();
    QVERIFY(!broken.is_playing());
}

void TestShortAudioPlayer::queries_before_first_use_create_nothing()
{
    bool created = false;
    ShortAudioPlayer player(
        [&]() -> std::unique_ptr<ShortAudioBackend> {
            created = true;
            return nullptr;
        },
        {});
    QVERIFY(!player.is_playing());
    player.stop();
    QVERIFY(!created);
}

void TestShortAudioPlayer::concurrent_plays_do_not_interleave()
{
    Journal j;
    ShortAudioTimings t;
    t.sleep = [&j](int ms) {
        j.add(QStringLiteral("wait %1").arg(ms));
        // A short real pause inside each wait gives the other thread a chance to break in, which
        // is what the test tries to provoke.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ShortAudioPlayer player([&] { return std::unique_ptr<ShortAudioBackend>(new ScriptedBackend(j)); }, {},
                            t);
    const QString a = touch(dir_, QStringLiteral("a.mp3"));
    const QString b = touch(dir_, QStringLiteral("b.mp3"));
    std::thread one([&] {
        for (int i = 0; i < 20; ++i)
            player.play(a);
    });
    std::thread two([&] {
        for (int i = 0; i < 20; ++i) {
            player.play(b);
            // Adds stops from outside a play() sequence; these may fall between two sequences but
            // not inside one.
            player.stop();
        }
    });
    one.join();
    two.join();
    // Every "media" is followed by its settle wait and "play" before anything else happens.
    const QStringList events = j.take();
    for (qsizetype i = 0; i < events.size(); ++i)
        if (events[i].startsWith(QLatin1String("media ")))
            QCOMPARE(events.mid(i + 1, 2), (QStringList{"wait 50", "play"}));
}

void TestShortAudioPlayer::real_libvlc_player()
{
    TempHome home;
    qputenv("CORVANE_VLC_OPTIONS", "--aout=dummy --vout=dummy");
    // Two seconds, so that the first clip is still running when the second one replaces it.
    const QString first = tone(dir_.filePath(QStringLiteral("first.wav")), 2.0, 440);
    const QString second = tone(dir_.filePath(QStringLiteral("second.wav")), 2.0, 660);
    QVERIFY(!tts::is_playing());
    tts::stop(); // nothing to stop yet; must not fail

    tts::play(first);
    QTRY_VERIFY_WITH_TIMEOUT(tts::is_playing(), 3000);
    // The warm-up clip was written into the cache on the way.
    QVERIFY(QFile::exists(home.data(QStringLiteral("tts_cache/08be34ebd8c06f1b75e1f1f773b3ed5b.wav"))));

    QElapsedTimer clock;
    clock.start();
    tts::play(second);
    // Covers stopping the running clip and the settle pause.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(tts::is_playing(), 3000);

    tts::stop();
    QTRY_VERIFY_WITH_TIMEOUT(!tts::is_playing(), 3000);
}

void TestShortAudioPlayer::short_clips_heard_whole_on_a_real_sink()
{
    PulseSink sink;
    // Without a usable sink the test is skipped, not failed.
    if (!sink.ok())
        QSKIP(qPrintable(sink.why_not()));
    TempHome home;
    qunsetenv("CORVANE_VLC_OPTIONS"); // libVLC's own choice of output: PulseAudio
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    // Words as the speech engines give them: under a second, one after another on one player.
    const QList<QPair<QString, int>> clips = {{tone(dir_.filePath(QStringLiteral("w1.wav")), 0.6, 440), 600},
                                              {tone(dir_.filePath(QStringLiteral("w2.wav")), 0.4, 550), 400},
                                              {tone(dir_.filePath(QStringLiteral("w3.wav")), 0.6, 660), 600}};
    QVERIFY(sink.start_recording());
    {
        ShortAudioPlayer player([] { return std::unique_ptr<ShortAudioBackend>(new VlcAudioBackend()); },
                                tts::_warmup_clip);
        for (const auto &[clip, ms] : clips) {
            player.play(clip);
            (void)QTest::qWaitFor([&] { return player.is_playing(); }, 3000);
            // Lets each clip run to its natural end; a stop here would cut off the very tail being
            // measured.
            QTRY_VERIFY_WITH_TIMEOUT(!player.is_playing(), 6000);
            // A silent gap, so that neighbouring clips are recorded as separate loud stretches.
            QTest::qWait(200);
        }
    }
    const std::vector<int> heard = PulseSink::loud_stretches_ms(sink.stop_recording());
    qputenv("TMPDIR", old_tmp);
    QString shown;
    for (int ms : heard)
        shown += QStringLiteral("%1 ms ").arg(ms);
    // One stretch for each clip: a clip that is lost, torn in two or merged with the next changes
    // the count.
    QVERIFY2(heard.size() == size_t(clips.size()), qPrintable(shown));
    // Allows 30 ms of loss at the edges: a 600 ms clip must be heard for at least 570 ms.
    for (qsizetype i = 0; i < clips.size(); ++i)
        QVERIFY2(heard[size_t(i)] >= clips[i].second - 30, qPrintable(shown));
}

QTEST_MAIN(TestShortAudioPlayer)
#include "test_short_audio_player.moc"
