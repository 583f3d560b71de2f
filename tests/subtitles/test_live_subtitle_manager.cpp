/*
 * Drives the live subtitle manager with a scripted outside world, so that no audio tool, speech
 * engine, translator or real pause is involved. A test sets fields on the fakes, builds a manager
 * on their callbacks, claims or names a window of the video and has it recognised. The fake
 * extraction writes a real WAV file whose loudness tells which three-second piece a sample belongs
 * to, and the fake engines answer from the script. Tests then compare the lines, the stretches
 * that count as covered, the stop reasons and the number of calls. The manager keeps its state
 * between windows, so the order of calls within a test matters.
 */
#include "audio/wav.h"
#include "fakes/temp_home.h"
#include "recognition/audio_samples.h"
#include "subtitles/live_subtitle_manager.h"
#include "utils/app_error.h"
#include "utils/app_temp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

using namespace live_subtitles;

// The data tables store these types in test columns, which need them as metatypes. The macro
// specialises a global template, so it has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(TimedResult)
Q_DECLARE_METATYPE(Span)

namespace {

using Sentences = QList<RecognitionSegment>;

// The 3-second piece k of a window sounds at amplitude (k + 1) / 10, so an online recogniser
// handed the wrong slice of the window answers with the wrong number.
QString segment_heard(const std::vector<float> &samples)
{
    // Reads the middle sample, away from the edges of the piece. An amplitude of 0.3 gives 3 and
    // so "heard 2"; rounding absorbs small losses from the trip through the WAV file. This relies
    // on the default loudness of 0.1.
    return QStringLiteral("heard %1").arg(std::lround(samples[samples.size() / 2] * 10) - 1);
}

// Scripted outside world: what extraction writes (or that it fails), what the local and the
// online engines answer, and every call they got.
struct Fakes {
    // Otherwise an upper limit: a window of 4 seconds gets 4 seconds of audio, and with 0.1 set
    // here it gets 0.1.
    double extracted_seconds = 60.0; // < 0: extraction throws
    float loudness = 0.1f;           // the first segment's amplitude; segment k is (k + 1) times it
    // Its times count from the start of the window, not of the video.
    TimedResult local;
    bool local_throws = false;
    bool online_throws = false;
    bool translate_throws = false;
    QString local_missing; // what the local engine lacks here; empty: nothing
    QString engine = QStringLiteral("local");
    std::atomic<int> extracts{0}, transcribes{0}, recognizes{0}, translates{0};
    // Pauses the manager asked for, in milliseconds. They are noted and not slept.
    QList<int> waits;
    QStringList local_engines; // the engine each local recognition was asked with
    QStringList wavs;          // where each extraction wrote

    // The callbacks hold a pointer to this object and read its fields when called. A test can
    // therefore change a field after the manager is built, and the fakes must outlive the manager,
    // which is why they are declared before it.
    Services services()
    {
        Services s;
        s.extract = [this](const QString &, double start, double end, const QString &wav) {
            // Counted and noted before anything can fail, so failed attempts show up in the totals
            // too.
            ++extracts;
            wavs.append(wav);
            if (extracted_seconds < 0)
                throw AppError(QStringLiteral("提取音频失败：boom"));
            const int n = int(std::min(extracted_seconds, end - start) * SAMPLE_RATE);
            if (n <= 0)
                return; // ffmpeg ran and wrote nothing
            std::vector<float> samples(size_t(n), 0.0f);
            // Whole-number division finds the piece: a sample 7 seconds in belongs to piece 2 and
            // gets 3 times the loudness, 0.3 by default.
            for (int i = 0; i < n; ++i)
                samples[size_t(i)] = float(i / (3 * SAMPLE_RATE) + 1) * loudness;
            // The file is flushed and closed when the lambda returns, so it is complete by the
            // time the manager reads it.
            QFile f(wav);
            if (f.open(QIODevice::WriteOnly))
                f.write(audio::wav_bytes(samples, SAMPLE_RATE));
        };
        s.transcribe = [this](const QString &engine, const std::vector<float> &) {
            ++transcribes;
            local_engines.append(engine);
            if (local_throws)
                throw AppError(QStringLiteral("本地模型不可用"));
            return local;
        };
        // An online engine receives bare samples and answers with bare text, so the times of its
        // lines can only come from where the manager cut the piece.
        s.recognize = [this](const std::vector<float> &samples) {
            ++recognizes;
            if (online_throws)
                throw AppError(QStringLiteral("连接被重置"));
            return segment_heard(samples);
        };
        s.translate = [this](const QString &english) {
            ++translates;
            if (translate_throws)
                throw AppError(QStringLiteral("百度翻译：未配置密钥"));
            // The prefix makes the expected translation computable from the English text.
            return QStringLiteral("译:") + english;
        };
        s.engine = [this] { return engine; };
        // Reports a missing engine by throwing. The message ends up inside the reason for
        // stopping.
        s.check_local = [this](const QString &) {
            if (!local_missing.isEmpty())
                throw AppError(local_missing);
        };
        s.wait = [this](int ms) { waits.append(ms); };
        return s;
    }
};

// "start-end:text" per line, times in seconds of the video.
QStringList texts(const std::optional<Lines> &lines)
{
    // No result and an empty result both come out as an empty list, so tests that must tell
    // "failed" from "silent" check the optional itself.
    QStringList out;
    for (const Line &l : lines.value_or(Lines{}))
        out << QStringLiteral("%1-%2:%3").arg(l.start).arg(l.end).arg(l.english);
    return out;
}

} // namespace

// The temporary home and the folder are shared by all tests of the run, while the fakes and the
// manager are built anew in each one, so no coverage or failure count carries over.
class TestLiveSubtitleManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void construction_refuses_data();
    void construction_refuses();
    void windows_follow_playback_data();
    void windows_follow_playback();
    void lines_keep_their_speech_times_data();
    void lines_keep_their_speech_times();
    void shared_sentence_translated_once();
    void silent_audio_is_not_recognised_data();
    void silent_audio_is_not_recognised();
    void recognition_failures_retry_then_give_up();
    void what_cannot_work_stops_once_data();
    void what_cannot_work_stops_once();
    void missing_translation_is_asked_once();
    void window_audio_stays_in_the_program_temp_folder();
    void engine_chooses_the_path_data();
    void engine_chooses_the_path();
    void online_cuts_window_into_pieces();
    void online_failure_falls_back();

private:
    TempHome home_; // window audio goes to the program's temporary folder under it
    QTemporaryDir dir_;
    QString video_;
};

void TestLiveSubtitleManager::init()
{
    // The manager wants an existing file but its content does not matter, because extraction is
    // replaced.
    video_ = dir_.filePath(QStringLiteral("clip.mp4"));
    QFile f(video_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not really a video");
}

void TestLiveSubtitleManager::construction_refuses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << QStringLiteral("视频路径无效");
    QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("视频路径无效");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/clip.mp4")
                                  << QStringLiteral("视频文件不存在：/nonexistent/clip.mp4");
    QTest::newRow("network address is not looked up")
        << QStringLiteral("http://127.0.0.1:9/asr") << QString();
}

// A constructor that succeeds leaves `got` empty, which is what the network row expects. In the
// other rows the exception skips the is_network() check.
void TestLiveSubtitleManager::construction_refuses()
{
    QFETCH(QString, source);
    QFETCH(QString, message);
    Fakes fakes;
    QString got;
    try {
        LiveSubtitleManager m(source, 10, fakes.services());
        QVERIFY(m.is_network());
    } catch (const AppError &e) {
        got = e.message();
    }
    QCOMPARE(got, message);
}

// Where nothing is known yet, a window runs from 2 seconds before playback to 4 after it, cut at
// the ends of the video and at stretches already known. Once playback is inside a known stretch,
// the next window is the 8 seconds that follow it.
void TestLiveSubtitleManager::windows_follow_playback_data()
{
    // Each step claims the window for playback at `t`; "start-end" of what is claimed, or "-"
    // for nothing. "done" after a step: the claim was recognised (here: silence).
    QTest::addColumn<double>("duration");
    QTest::addColumn<QStringList>("steps"); // "t" or "t done"
    QTest::addColumn<QStringList>("claimed");
    // The third claim gets nothing because 12 seconds beyond playback are already claimed. At 5
    // only 7 seconds are left, so the next window is due.
    QTest::newRow("switched on at the start, then ahead of playback")
        << 60.0 << QStringList{"0", "0", "0", "5"} << QStringList{"0-4", "4-12", "-", "12-20"};
    QTest::newRow("switched on mid-video: a short window from just before")
        << 60.0 << QStringList{"30", "30"} << QStringList{"28-34", "34-42"};
    // Playback at 27 asks for 25 to 31 and is cut at 28, where the known stretch begins.
    QTest::newRow("a seek back stops where the known stretch starts")
        << 60.0 << QStringList{"30 done", "27"} << QStringList{"28-34", "25-28"};
    // Playback at 35 asks for 33 to 39, and the start moves up to 34.
    QTest::newRow("a seek forward starts where the known stretch ends")
        << 60.0 << QStringList{"30 done", "35"} << QStringList{"28-34", "34-39"};
    // 16 to 22 is cut at 20, and after that there is nothing left to claim.
    QTest::newRow("the end of the video")
        << 20.0 << QStringList{"18", "18", "19.99"} << QStringList{"16-20", "-", "-"};
}

void TestLiveSubtitleManager::windows_follow_playback()
{
    QFETCH(double, duration);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, claimed);
    Fakes fakes;
    fakes.loudness = 0; // silence: each recognised window is decided at once
    LiveSubtitleManager m(video_, duration, fakes.services());
    QStringList got;
    for (const QString &step : steps) {
        // A claim blocks its stretch at once, even when the step does not go on to recognise it.
        // That is how two claims at the same moment get different windows.
        const auto span = m.claim_window(step.section(' ', 0, 0).toDouble());
        got << (span ? QStringLiteral("%1-%2").arg(span->start).arg(span->end) : QStringLiteral("-"));
        if (span && step.endsWith(QLatin1String("done"))) {
            // Silence is an empty list of lines and not a missing result, and it still marks the
            // window as covered.
            QCOMPARE(m.recognize_window(*span), Lines{});
            QVERIFY(m.covered(span->start) && m.covered(span->end - 0.01));
        }
    }
    QCOMPARE(got, claimed);
}

// Results are timed from the start of the window and expected lines from the start of the video:
// 0.5 to 2.0 in the window 28 to 34 becomes 28.5 to 30.
void TestLiveSubtitleManager::lines_keep_their_speech_times_data()
{
    QTest::addColumn<Span>("window");
    QTest::addColumn<TimedResult>("result");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("next"); // the window asked for next from inside this one
    QTest::newRow("a sentence keeps its own times")
        << Span{28, 34} << TimedResult{"A", {{0.5, 2.0, "A"}}} << QStringList{"28.5-30:A"} << "34-42";
    // B stops 0.1 seconds before the window does and may be cut short, so it is dropped and its
    // stretch stays open. The next window starts where B began, 28 + 3 = 31.
    QTest::newRow("a sentence cut off by the window's end is heard again with the next")
        << Span{28, 34} << TimedResult{"A B", {{0.5, 2.0, "A"}, {3.0, 5.9, "B"}}} << QStringList{"28.5-30:A"}
        << "31-39";
    // C also reaches the end but began at 0.2. Holding it back would gain almost no room, so it is
    // kept.
    QTest::newRow("a sentence filling the window stays")
        << Span{28, 34} << TimedResult{"C", {{0.2, 6.0, "C"}}} << QStringList{"28.2-34:C"} << "34-42";
    // D touches the window's end as well, but 60 is the end of the video and no later window could
    // hear it whole.
    QTest::newRow("at the video's end nothing is held back")
        << Span{56, 60} << TimedResult{"D", {{1.0, 4.0, "D"}}} << QStringList{"57-60:D"} << "-";
    QTest::newRow("text without timing covers the window")
        << Span{4, 12} << TimedResult{" E ", {}} << QStringList{"4-12:E"} << "12-20";
    // The start of -1.0 is raised to 0, which gives 4 in the video, while the end stays at 8.
    QTest::newRow("times past the window are clamped")
        << Span{4, 12} << TimedResult{"F", {{-1.0, 4.0, "F"}}} << QStringList{"4-8:F"} << "12-20";
    QTest::newRow("blank sentences take nothing")
        << Span{4, 12} << TimedResult{"G", {{0.0, 1.0, "  "}, {2.0, 3.0, "G"}}} << QStringList{"6-7:G"}
        << "12-20";
}

void TestLiveSubtitleManager::lines_keep_their_speech_times()
{
    QFETCH(Span, window);
    QFETCH(TimedResult, result);
    QFETCH(QStringList, expected);
    QFETCH(QString, next);
    Fakes fakes;
    fakes.local = result;
    LiveSubtitleManager m(video_, 60, fakes.services());
    // The window was not claimed beforehand: recognising works on any span it is given.
    const auto lines = m.recognize_window(window);
    QCOMPARE(texts(lines), expected);
    for (const Line &l : *lines) {
        QCOMPARE(l.chinese, QStringLiteral("译:") + l.english);
        // On screen from its start to its end, never past it.
        QCOMPARE(m.line_at(l.start), std::make_optional(l));
        QCOMPARE(m.line_at(l.end - 0.01), std::make_optional(l));
        QVERIFY(!m.line_at(l.end));
        QVERIFY(!m.line_at(l.start - 0.01));
    }
    // This moment lies inside the window just handled, so the claim shows where the known stretch
    // ends. A sentence that was held back moves that point earlier.
    const auto span = m.claim_window(window.start + 0.01);
    QCOMPARE(span ? QStringLiteral("%1-%2").arg(span->start).arg(span->end) : QStringLiteral("-"), next);
}

// Both windows yield the same English sentence at different times. The translation is remembered
// by its text, so the second window costs no call.
void TestLiveSubtitleManager::shared_sentence_translated_once()
{
    Fakes fakes;
    fakes.local = {"A", {{0.0, 2.0, "A"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window({0, 4})), QStringList{"0-2:A"});
    QCOMPARE(texts(m.recognize_window({4, 12})), QStringList{"4-6:A"});
    QCOMPARE(fakes.translates.load(), 1);
}

// A 15-second window has five pieces, the last at five times the loudness. The limit of -50 dBFS
// is an amplitude of about 0.0032, which lies between the two peaks of 0.0025 and 0.005.
void TestLiveSubtitleManager::silent_audio_is_not_recognised_data()
{
    QTest::addColumn<float>("loudness");
    QTest::addColumn<int>("transcribes");
    QTest::newRow("digital silence") << 0.0f << 0;
    QTest::newRow("below -50 dBFS at its loudest") << 0.0005f << 0; // the fifth piece peaks at 0.0025
    QTest::newRow("quiet speech is still heard") << 0.001f << 1;    // the fifth piece peaks at 0.005
}

void TestLiveSubtitleManager::silent_audio_is_not_recognised()
{
    QFETCH(float, loudness);
    QFETCH(int, transcribes);
    Fakes fakes;
    fakes.loudness = loudness;
    // The line a recogniser would put over silence. It shows up in the result only if the engine
    // was asked.
    fakes.local = {"Dog", {{0.03, 14.0, "Dog"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    const auto lines = m.recognize_window({0, 15});
    QVERIFY(lines);
    QVERIFY(m.covered(14.9));
    QCOMPARE(fakes.transcribes.load(), transcribes);
    QCOMPARE(texts(lines), transcribes ? QStringList{"0.03-14:Dog"} : QStringList{});
}

// A fault that may pass gets three attempts at the same window. The first two give no result and
// leave the window open; the third settles it as silent so that playback is not stuck on it.
void TestLiveSubtitleManager::recognition_failures_retry_then_give_up()
{
    Fakes fakes;
    fakes.local_throws = true; // a passing fault: the engine itself can run here
    LiveSubtitleManager m(video_, 60, fakes.services());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The failed attempt has to give its claim back, or this would return the next window.
        QCOMPARE(m.claim_window(0), std::make_optional(Span{0, 4}));
        QVERIFY(!m.recognize_window({0, 4}));
        QVERIFY(!m.covered(1));
        QCOMPARE(m.failures(0), attempt);
    }
    QCOMPARE(m.claim_window(0), std::make_optional(Span{0, 4}));
    QCOMPARE(m.recognize_window({0, 4}), Lines{}); // given up as silent
    QVERIFY(m.covered(1));
    QVERIFY(!m.stopped());
    // The audio is fetched again for each attempt.
    QCOMPARE(fakes.extracts.load(), 3);
    // The manager does not pause here, because the retry comes with the next claim.
    QCOMPARE(fakes.waits, QList<int>{});
    QCOMPARE(m.last_error(), QStringLiteral("本地模型不可用"));
}

// Audio that cannot be had is tried twice before the manager stops, which explains the 2 in the
// extracts column. A missing local model is certain after one attempt, since another fetch would
// not change it.
void TestLiveSubtitleManager::what_cannot_work_stops_once_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<double>("extracted_seconds");
    QTest::addColumn<QString>("local_missing");
    QTest::addColumn<int>("extracts");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the audio cannot be fetched")
        << "local" << -1.0 << QString() << 2 << "无法获取视频的音频，实时字幕已停止：提取音频失败：boom";
    QTest::newRow("the audio comes empty")
        << "local" << 0.0 << QString() << 2 << "无法获取视频的音频，实时字幕已停止：没有得到音频数据";
    QTest::newRow("whisper chosen, no model") << "whisper" << 60.0 << "未下载 Whisper 语音识别模型" << 1
                                              << "实时字幕无法识别：未下载 Whisper 语音识别模型";
    QTest::newRow("built-in chosen, no model")
        << "builtin" << 60.0 << "内置识别模型缺失" << 1 << "实时字幕无法识别：内置识别模型缺失";
    // The reason names both faults, because either one alone would have left a way to go on.
    QTest::newRow("online fails, nothing local to fall back on")
        << "deepgram" << 60.0 << "内置识别模型缺失" << 1
        << "在线识别失败（连接被重置），本机也没有可用的本地识别：内置识别模型缺失";
}

void TestLiveSubtitleManager::what_cannot_work_stops_once()
{
    QFETCH(QString, engine);
    QFETCH(double, extracted_seconds);
    QFETCH(QString, local_missing);
    QFETCH(int, extracts);
    QFETCH(QString, reason);
    Fakes fakes;
    fakes.engine = engine;
    fakes.extracted_seconds = extracted_seconds;
    fakes.local_missing = local_missing;
    // A missing engine also fails when called. In the two audio rows recognition is not reached,
    // so nothing throws there.
    fakes.local_throws = !local_missing.isEmpty();
    // Set for all rows but only the online one gets as far as using it.
    fakes.online_throws = true;
    LiveSubtitleManager m(video_, 60, fakes.services());
    const auto window = m.claim_window(0);
    QVERIFY(window);
    QVERIFY(!m.recognize_window(*window));
    QCOMPARE(m.stopped(), std::make_optional(reason));
    // Nothing more is asked: no window is handed out, one already handed out does nothing.
    QVERIFY(!m.claim_window(0));
    QVERIFY(!m.claim_window(30));
    QVERIFY(!m.recognize_window({4, 12}));
    // Still the count from the first window, so the span passed in after the stop fetched no
    // audio.
    QCOMPARE(fakes.extracts.load(), extracts);
    // One pause of 800 ms lies between the two attempts to fetch the audio; rows with a single
    // attempt have none.
    QCOMPARE(fakes.waits, extracts == 2 ? QList<int>{800} : QList<int>{});
}

// The first sentence fails to translate, and from then on the translator is left alone for the
// whole session: not for B in the same window, and not for the next window.
void TestLiveSubtitleManager::missing_translation_is_asked_once()
{
    Fakes fakes;
    fakes.translate_throws = true;
    fakes.local = {"A B", {{0.0, 1.0, "A"}, {1.5, 2.5, "B"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window({0, 4})), (QStringList{"0-1:A", "1.5-2.5:B"}));
    QCOMPARE(m.translation_failure(), std::make_optional(QStringLiteral(
                                          "无法翻译成中文（百度翻译：未配置密钥），实时字幕只显示英文")));
    // The translator would work again now. The single call counted below shows that it is not
    // tried.
    fakes.translate_throws = false;
    QCOMPARE(texts(m.recognize_window({4, 12})), (QStringList{"4-5:A", "5.5-6.5:B"}));
    QCOMPARE(fakes.translates.load(), 1);
    // 5.8 falls within B, which runs from 5.5 to 6.5 in the second window.
    QCOMPARE(m.line_at(5.8)->chinese, QString());
    QVERIFY(!m.stopped()); // the English lines go on
}

void TestLiveSubtitleManager::window_audio_stays_in_the_program_temp_folder()
{
    Fakes fakes;
    fakes.local = {"A", {{0.0, 1.0, "A"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QVERIFY(m.recognize_window({0, 4}));
    fakes.extracted_seconds = -1;
    QVERIFY(!m.recognize_window({4, 12}));
    // One file for the window that worked and two for the one that failed, since fetching is tried
    // twice.
    QCOMPARE(fakes.wavs.size(), 3);
    for (const QString &wav : fakes.wavs) {
        QCOMPARE(QFileInfo(wav).absolutePath(), QFileInfo(app_temp_dir()).absoluteFilePath());
        // The first of these was really written, so its absence shows that the manager deletes the
        // audio after use.
        QVERIFY(!QFileInfo::exists(wav));
    }
    // Nothing was left beside the video, where the folder may belong to the user.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
}

// The three local names are passed on to the local engine unchanged with the whole window in one
// call. Another name goes online in pieces of 3 seconds, which makes 5 calls for 15 seconds.
void TestLiveSubtitleManager::engine_chooses_the_path_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("local_engines");
    QTest::addColumn<int>("online_calls");
    QTest::newRow("local") << QStringLiteral("local") << QStringList{"local"} << 0;
    QTest::newRow("built-in named outright") << QStringLiteral("builtin") << QStringList{"builtin"} << 0;
    QTest::newRow("whisper named outright") << QStringLiteral("whisper") << QStringList{"whisper"} << 0;
    QTest::newRow("online, piece by piece") << QStringLiteral("xfyun_si") << QStringList{} << 5;
}

void TestLiveSubtitleManager::engine_chooses_the_path()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, local_engines);
    QFETCH(int, online_calls);
    Fakes fakes;
    fakes.engine = engine;
    LiveSubtitleManager m(video_, 60, fakes.services());
    // The local fake answers with an empty result here, and that still counts as recognised.
    QVERIFY(m.recognize_window({0, 15}));
    QCOMPARE(fakes.local_engines, local_engines);
    QCOMPARE(fakes.recognizes.load(), online_calls);
}

void TestLiveSubtitleManager::online_cuts_window_into_pieces()
{
    Fakes fakes;
    fakes.engine = QStringLiteral("deepgram");
    // Out of 12.1 seconds come four full pieces and a rest of 0.1.
    fakes.extracted_seconds = 12.1; // the last piece gets 0.1 s: too short to ask about
    LiveSubtitleManager m(video_, 60, fakes.services());
    const auto lines = m.recognize_window({0, 15});
    // The numbers prove that each piece was cut from the right place: the third has amplitude 0.3
    // and so must read "heard 2" at 6 to 9 seconds.
    QCOMPARE(texts(lines), (QStringList{"0-3:heard 0", "3-6:heard 1", "6-9:heard 2", "9-12:heard 3"}));
    QCOMPARE(lines->at(2).chinese, QStringLiteral("译:heard 2"));
    QCOMPARE(fakes.recognizes.load(), 4);
    QCOMPARE(fakes.transcribes.load(), 0);

    // Too little audio to ask about is treated as silence: the window is covered, no call is made
    // and no failure is raised.
    fakes.extracted_seconds = 0.1; // the very end of a video: decided at once
    QCOMPARE(m.recognize_window({15, 23}), Lines{});
    QVERIFY(m.covered(20));
    QCOMPARE(fakes.recognizes.load(), 4);
}

// When the online engine fails, the same call goes on to recognise the window locally, so the
// viewer still gets its lines.
void TestLiveSubtitleManager::online_failure_falls_back()
{
    Fakes fakes;
    fakes.engine = QStringLiteral("xfyun_rt");
    fakes.online_throws = true;
    fakes.local = {"Hi.", {{0.2, 1.0, "Hi."}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window({0, 4})), QStringList{"0.2-1:Hi."});
    QVERIFY(m.online_broken());
    // One failed call is enough to give up on the online engine; it is not retried.
    QCOMPARE(fakes.recognizes.load(), 1);
    // Every later window is recognised locally, online is never asked again.
    fakes.online_throws = false;
    QCOMPARE(texts(m.recognize_window({4, 12})), QStringList{"4.2-5:Hi."});
    QCOMPARE(fakes.recognizes.load(), 1);
    // The fallback asks for "local" and not for the configured online name, which the local engine
    // would not know.
    QCOMPARE(fakes.local_engines, (QStringList{"local", "local"}));
}

// Runs the tests on a core application without a display. The .moc file has to be included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveSubtitleManager)
#include "test_live_subtitle_manager.moc"
