#include "recognition/audio_samples.h"
#include "subtitles/live_subtitle_manager.h"
#include "utils/app_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

using namespace live_subtitles;

Q_DECLARE_METATYPE(TimedResult)

namespace {

using Sentences = QList<RecognitionSegment>;

// Segment k of a window sounds at amplitude (k + 1) / 10, so a recogniser that is handed the
// wrong slice of the window answers with the wrong segment number.
QString segment_heard(const std::vector<float> &samples)
{
    return QStringLiteral("heard %1").arg(std::lround(samples[samples.size() / 2] * 10) - 1);
}

// Scripted outside world: what extraction writes (or that it fails), what the local and the
// online engines answer, and every call they got.
struct Fakes {
    double extracted_seconds = 15.0; // < 0: extraction throws
    float loudness = 0.1f;           // the first segment's amplitude; segment k is (k + 1) times it
    TimedResult local;
    bool local_throws = false;
    bool online_throws = false;
    bool local_available = true;
    QString engine = QStringLiteral("local");
    std::atomic<int> extracts{0}, transcribes{0}, recognizes{0}, translates{0};
    QList<int> waits;
    QStringList local_engines; // the engine each local recognition was asked with

    Services services()
    {
        Services s;
        s.extract = [this](const QString &, double start, double end, const QString &wav) {
            ++extracts;
            if (extracted_seconds < 0)
                throw AppError(QStringLiteral("提取音频失败：boom"));
            const int n = int(std::min(extracted_seconds, end - start) * SAMPLE_RATE);
            if (n <= 0)
                return; // ffmpeg ran and wrote nothing
            std::vector<float> samples(size_t(n), 0.0f);
            for (int i = 0; i < n; ++i)
                samples[size_t(i)] = float(i / (3 * SAMPLE_RATE) + 1) * loudness;
            QFile f(wav);
            if (f.open(QIODevice::WriteOnly))
                f.write(audio_samples::wav_bytes(samples, SAMPLE_RATE));
        };
        s.transcribe = [this](const QString &engine, const std::vector<float> &) {
            ++transcribes;
            local_engines.append(engine);
            if (local_throws)
                throw AppError(QStringLiteral("本地模型不可用"));
            return local;
        };
        s.recognize = [this](const std::vector<float> &samples) {
            ++recognizes;
            if (online_throws)
                throw AppError(QStringLiteral("连接被重置"));
            return segment_heard(samples);
        };
        s.translate = [this](const QString &english) {
            ++translates;
            return QStringLiteral("译:") + english;
        };
        s.engine = [this] { return engine; };
        s.local_available = [this] { return local_available; };
        s.wait = [this](int ms) { waits.append(ms); };
        return s;
    }
};

QStringList texts(const Lines &lines)
{
    QStringList out;
    for (const Line &l : lines)
        out << QStringLiteral("%1:%2").arg(l.segment).arg(l.english);
    return out;
}

} // namespace

class TestLiveSubtitleManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void construction_refuses_data();
    void construction_refuses();
    void time_axis_data();
    void time_axis();
    void sentences_spread_over_segments_data();
    void sentences_spread_over_segments();
    void shared_sentence_translated_once();
    void silent_window_is_final();
    void silent_audio_is_not_recognised_data();
    void silent_audio_is_not_recognised();
    void failures_retry_then_give_up_data();
    void failures_retry_then_give_up();
    void engine_chooses_the_path_data();
    void engine_chooses_the_path();
    void online_cuts_window_into_segments();
    void online_failure_falls_back_data();
    void online_failure_falls_back();

private:
    QTemporaryDir dir_;
    QString video_;
};

void TestLiveSubtitleManager::init()
{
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

void TestLiveSubtitleManager::time_axis_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<QList<int>>("segments");
    QTest::addColumn<double>("last_segment_end");
    QTest::newRow("20 s, window 0") << 20.0 << 0 << 0.0 << 15.0 << QList<int>{0, 1, 2, 3, 4} << 15.0;
    QTest::newRow("20 s, window 1 is short") << 20.0 << 1 << 15.0 << 20.0 << QList<int>{5, 6} << 20.0;
    QTest::newRow("20 s, window 2 is empty") << 20.0 << 2 << 30.0 << 20.0 << QList<int>{} << 0.0;
    QTest::newRow("window ends inside a segment") << 16.0 << 1 << 15.0 << 16.0 << QList<int>{5} << 16.0;
}

void TestLiveSubtitleManager::time_axis()
{
    QFETCH(double, duration);
    QFETCH(int, window);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(QList<int>, segments);
    QFETCH(double, last_segment_end);
    Fakes fakes;
    LiveSubtitleManager m(video_, duration, fakes.services());
    QCOMPARE(m.window_range(window), std::make_pair(start, end));
    QCOMPARE(m.window_segments(window), segments);
    for (int s : segments)
        QCOMPARE(LiveSubtitleManager::window_index_of_segment(s), window);
    if (!segments.isEmpty())
        QCOMPARE(m.segment_range(segments.last()).second, last_segment_end);
    QCOMPARE(LiveSubtitleManager::segment_index(2.999), 0);
    QCOMPARE(LiveSubtitleManager::segment_index(3.0), 1);
    QVERIFY(m.recognize_window(2).isEmpty());
    QCOMPARE(fakes.extracts.load(), 0);
}

void TestLiveSubtitleManager::sentences_spread_over_segments_data()
{
    QTest::addColumn<TimedResult>("result");
    QTest::addColumn<QStringList>("expected"); // window 1 of a 60 s video
    QTest::newRow("a sentence over three segments")
        << TimedResult{"A", {{2.5, 7.2, "A"}}} << QStringList{"5:A", "6:A", "7:A", "8:", "9:"};
    QTest::newRow("ending on a boundary does not spill")
        << TimedResult{"B", {{3.0, 6.0, "B"}}} << QStringList{"5:", "6:B", "7:", "8:", "9:"};
    QTest::newRow("the earlier sentence keeps a shared segment")
        << TimedResult{"C D", {{0.5, 4.0, "C"}, {4.5, 8.0, "D"}}}
        << QStringList{"5:C", "6:C", "7:D", "8:", "9:"};
    QTest::newRow("text without timing covers the window")
        << TimedResult{" E ", {}} << QStringList{"5:E", "6:E", "7:E", "8:E", "9:E"};
    QTest::newRow("times past the window are clamped")
        << TimedResult{"F", {{-1.0, 40.0, "F"}}} << QStringList{"5:F", "6:F", "7:F", "8:F", "9:F"};
    QTest::newRow("blank sentences take nothing") << TimedResult{"G", {{0.0, 3.0, "  "}, {0.0, 3.0, "G"}}}
                                                  << QStringList{"5:G", "6:", "7:", "8:", "9:"};
}

void TestLiveSubtitleManager::sentences_spread_over_segments()
{
    QFETCH(TimedResult, result);
    QFETCH(QStringList, expected);
    Fakes fakes;
    fakes.local = result;
    LiveSubtitleManager m(video_, 60, fakes.services());
    const Lines lines = m.recognize_window(1);
    QCOMPARE(texts(lines), expected);
    for (const Line &l : lines)
        QCOMPARE(l.chinese, l.english.isEmpty() ? QString() : QStringLiteral("译:") + l.english);
    QVERIFY(m.window_cached(1));
    QVERIFY(!m.window_cached(0));
    const auto seven = m.get_subtitle(21.5); // segment 7
    QVERIFY(seven);
    QCOMPARE(QStringLiteral("7:") + seven->first, expected[2]);
    QVERIFY(!m.get_subtitle(2.0));
}

void TestLiveSubtitleManager::shared_sentence_translated_once()
{
    Fakes fakes;
    fakes.local = {"A B", {{0.0, 9.0, "A"}, {9.0, 15.0, "B"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window(0)), (QStringList{"0:A", "1:A", "2:A", "3:B", "4:B"}));
    QCOMPARE(fakes.translates.load(), 2);
}

void TestLiveSubtitleManager::silent_window_is_final()
{
    Fakes fakes;
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window(0)), (QStringList{"0:", "1:", "2:", "3:", "4:"}));
    QVERIFY(m.window_cached(0));
    QCOMPARE(m.get_subtitle(1.0), std::make_optional(std::make_pair(QString(), QString())));
    QCOMPARE(fakes.translates.load(), 0);
}

void TestLiveSubtitleManager::silent_audio_is_not_recognised_data()
{
    QTest::addColumn<float>("loudness");
    QTest::addColumn<int>("transcribes");
    QTest::newRow("digital silence") << 0.0f << 0;
    QTest::newRow("below -50 dBFS at its loudest") << 0.0005f << 0; // the fifth segment peaks at 0.0025
    QTest::newRow("quiet speech is still heard") << 0.001f << 1;    // the fifth segment peaks at 0.005
}

void TestLiveSubtitleManager::silent_audio_is_not_recognised()
{
    QFETCH(float, loudness);
    QFETCH(int, transcribes);
    Fakes fakes;
    fakes.loudness = loudness;
    fakes.local = {"Dog", {{0.03, 14.99, "Dog"}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    const Lines lines = m.recognize_window(0);
    QCOMPARE(lines.size(), 5);
    QVERIFY(m.window_cached(0));
    QCOMPARE(fakes.transcribes.load(), transcribes);
    QCOMPARE(lines[0].english, transcribes ? QStringLiteral("Dog") : QString());
}

void TestLiveSubtitleManager::failures_retry_then_give_up_data()
{
    QTest::addColumn<double>("extracted_seconds");
    QTest::addColumn<bool>("local_throws");
    QTest::addColumn<int>("extracts_per_attempt");
    QTest::addColumn<QList<int>>("waits_per_attempt");
    QTest::newRow("extraction fails") << -1.0 << false << 2 << QList<int>{800, 800};
    QTest::newRow("extraction writes nothing") << 0.0 << false << 2 << QList<int>{800, 800};
    QTest::newRow("recognition fails") << 15.0 << true << 1 << QList<int>{};
}

void TestLiveSubtitleManager::failures_retry_then_give_up()
{
    QFETCH(double, extracted_seconds);
    QFETCH(bool, local_throws);
    QFETCH(int, extracts_per_attempt);
    QFETCH(QList<int>, waits_per_attempt);
    Fakes fakes;
    fakes.extracted_seconds = extracted_seconds;
    fakes.local_throws = local_throws;
    LiveSubtitleManager m(video_, 60, fakes.services());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QVERIFY(m.recognize_window(0).isEmpty());
        QVERIFY(!m.window_cached(0));
        QCOMPARE(m.failures(0), attempt);
    }
    QCOMPARE(texts(m.recognize_window(0)), (QStringList{"0:", "1:", "2:", "3:", "4:"}));
    QVERIFY(m.window_cached(0));
    QCOMPARE(fakes.extracts.load(), 3 * extracts_per_attempt);
    QCOMPARE(fakes.waits, waits_per_attempt + waits_per_attempt + waits_per_attempt);
    QCOMPARE(m.failures(1), 0); // counted per window
    // No temporary WAV is left beside the video.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
}

void TestLiveSubtitleManager::engine_chooses_the_path_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("local_engines");
    QTest::addColumn<int>("online_calls");
    QTest::newRow("local") << QStringLiteral("local") << QStringList{"local"} << 0;
    QTest::newRow("built-in named outright") << QStringLiteral("builtin") << QStringList{"builtin"} << 0;
    QTest::newRow("whisper named outright") << QStringLiteral("whisper") << QStringList{"whisper"} << 0;
    QTest::newRow("online, segment by segment") << QStringLiteral("xfyun_si") << QStringList{} << 5;
}

void TestLiveSubtitleManager::engine_chooses_the_path()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, local_engines);
    QFETCH(int, online_calls);
    Fakes fakes;
    fakes.engine = engine;
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(m.recognize_window(0).size(), 5);
    QCOMPARE(fakes.local_engines, local_engines);
    QCOMPARE(fakes.recognizes.load(), online_calls);
}

void TestLiveSubtitleManager::online_cuts_window_into_segments()
{
    Fakes fakes;
    fakes.engine = QStringLiteral("deepgram");
    fakes.extracted_seconds = 12.1; // the last segment gets 0.1 s: too short to ask about
    LiveSubtitleManager m(video_, 60, fakes.services());
    const Lines lines = m.recognize_window(0);
    QCOMPARE(texts(lines), (QStringList{"0:heard 0", "1:heard 1", "2:heard 2", "3:heard 3", "4:"}));
    QCOMPARE(lines[2].chinese, QStringLiteral("译:heard 2"));
    QCOMPARE(lines[4].chinese, QString());
    QCOMPARE(fakes.recognizes.load(), 4);
    QCOMPARE(fakes.transcribes.load(), 0);

    fakes.extracted_seconds = 0.1; // the very end of a video: cached empty at once
    QCOMPARE(texts(m.recognize_window(1)), (QStringList{"5:", "6:", "7:", "8:", "9:"}));
    QCOMPARE(m.failures(1), 0);
    QCOMPARE(fakes.recognizes.load(), 4);
}

void TestLiveSubtitleManager::online_failure_falls_back_data()
{
    QTest::addColumn<bool>("local_available");
    QTest::addColumn<QStringList>("first_window");
    QTest::newRow("to the local model, same window") << true << QStringList{"0:Hi.", "1:", "2:", "3:", "4:"};
    QTest::newRow("no local model: nothing this time") << false << QStringList{};
}

void TestLiveSubtitleManager::online_failure_falls_back()
{
    QFETCH(bool, local_available);
    QFETCH(QStringList, first_window);
    Fakes fakes;
    fakes.engine = QStringLiteral("xfyun_rt");
    fakes.online_throws = true;
    fakes.local_available = local_available;
    fakes.local = {"Hi.", {{0.2, 1.0, "Hi."}}};
    LiveSubtitleManager m(video_, 60, fakes.services());
    QCOMPARE(texts(m.recognize_window(0)), first_window);
    QVERIFY(m.online_broken());
    QCOMPARE(fakes.recognizes.load(), 1);
    QCOMPARE(m.failures(0), local_available ? 0 : 1);
    if (!local_available)
        QCOMPARE(m.last_error(), QStringLiteral("在线识别失败，且未安装本地 Whisper 模型，无法回落兜底"));
    // Every later window is recognised locally, online is never asked again.
    fakes.online_throws = false;
    QCOMPARE(texts(m.recognize_window(1)), (QStringList{"5:Hi.", "6:", "7:", "8:", "9:"}));
    QCOMPARE(fakes.recognizes.load(), 1);
    QCOMPARE(fakes.local_engines.last(), QStringLiteral("local"));
}

QTEST_GUILESS_MAIN(TestLiveSubtitleManager)
#include "test_live_subtitle_manager.moc"
