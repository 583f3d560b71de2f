#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "recognition/local_engine.h"
#include "recognition/recognition_local.h"
#include "recognition/tiny_whisper_model.h"
#include "recognition/whisper_runtime.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using audio_samples::Samples;

namespace {

Samples tone(double seconds, double hz = 440.0)
{
    Samples s(size_t(seconds * audio_samples::SAMPLE_RATE));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / audio_samples::SAMPLE_RATE));
    return s;
}

// The message of the ModelNotAvailable that transcribing raises, or a note that none came.
QString load_failure(const Samples &samples)
{
    try {
        local_whisper::transcribe_array(samples);
    } catch (const ModelNotAvailable &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

QByteArray patched(QByteArray bytes, int offset, qint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
    return bytes;
}

} // namespace

// Slots run in declaration order and a loaded model stays for the process: the damaged files
// come first, so that the good one is loaded after failures, inside the first transcription.
class TestWhisperRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void thread_limit_data();
    void thread_limit();
    void damaged_model_is_refused_data();
    void damaged_model_is_refused();
    void transcribes_with_segments_inside_the_input();
    void concurrent_inferences_never_overlap();
    void scoring_does_not_wait_for_live_subtitles();
    void other_rates_reach_the_model_band_limited();

private:
    void install(const QByteArray &bytes);
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> program_;
    QByteArray good_;
};

void TestWhisperRuntime::initTestCase()
{
    home_ = std::make_unique<TempHome>();
    program_ = std::make_unique<QTemporaryDir>();
    model_registry::set_model_roots(model_registry::ModelRoots{program_->path(), program_->path()});
    good_ = tiny_whisper::model();
}

void TestWhisperRuntime::cleanupTestCase()
{
    whisper_runtime::set_inference_observer({});
    model_registry::set_model_roots(std::nullopt);
}

void TestWhisperRuntime::install(const QByteArray &bytes)
{
    const QString dir = program_->filePath(QStringLiteral("models/whisper_models"));
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/ggml-tiny.en.bin"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void TestWhisperRuntime::thread_limit_data()
{
    QTest::addColumn<int>("cpus");
    QTest::addColumn<int>("threads");
    QTest::newRow("count unknown") << 0 << 4;
    QTest::newRow("one core") << 1 << 2;
    QTest::newRow("two cores") << 2 << 2;
    QTest::newRow("four cores") << 4 << 2;
    QTest::newRow("eight cores") << 8 << 6;
}

void TestWhisperRuntime::thread_limit()
{
    QFETCH(int, cpus);
    QFETCH(int, threads);
    QCOMPARE(whisper_runtime::thread_limit(cpus), threads);
}

void TestWhisperRuntime::damaged_model_is_refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString cut = QStringLiteral("不完整");
    const QString damaged = QStringLiteral("已损坏");
    const QByteArray good = tiny_whisper::model();
    QTest::newRow("cut inside the weights") << good.left(good.size() * 3 / 4) << cut;
    QTest::newRow("cut inside the last weights") << good.chopped(4) << cut;
    QTest::newRow("cut inside the header") << good.left(20) << cut;
    QTest::newRow("empty file") << QByteArray() << cut;
    QTest::newRow("an error page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << damaged;
    QTest::newRow("vocabulary size overflows") << patched(good, 4, -5) << damaged;
    // The first vocabulary entry's length: the header (48 bytes), the filter bank and the count.
    QTest::newRow("token length past the end")
        << patched(good, 48 + 8 + 80 * 201 * 4 + 4, 0x7fffffff) << damaged;
    // Weight type F32 (the last header field): loads, then aborts in the first inference.
    QTest::newRow("32-bit weights") << patched(good, 44, 0) << QStringLiteral("不受支持");
    QTest::newRow("trailing bytes") << good + QByteArray(16, '\0') << damaged;
    // A pickle under the ggml name is never handed to any loader: it counts as no model.
    QTest::newRow("pickle") << QByteArray("\x80\x04\x95", 3) + QByteArray(64, 'x')
                            << QStringLiteral("未下载");
}

void TestWhisperRuntime::damaged_model_is_refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    install(bytes);
    const QString failure = load_failure(tone(1.0));
    QVERIFY2(failure.contains(message), qPrintable(failure));
}

void TestWhisperRuntime::transcribes_with_segments_inside_the_input()
{
    std::vector<whisper_runtime::InferenceEvent> events;
    whisper_runtime::set_inference_observer(
        [&](const whisper_runtime::InferenceEvent &e) { events.push_back(e); });
    install(good_);
    const double seconds = 1.5;
    const TimedResult result = local_whisper::transcribe_array(tone(seconds));
    whisper_runtime::set_inference_observer({});

    QVERIFY(!result.segments.isEmpty());
    for (const RecognitionSegment &s : result.segments) {
        QVERIFY2(s.start >= 0 && s.start <= s.end && s.end <= seconds,
                 qPrintable(QStringLiteral("%1–%2").arg(s.start).arg(s.end)));
        QVERIFY(!s.text.isEmpty());
        QCOMPARE(s.text, s.text.trimmed());
        QVERIFY(result.text.contains(s.text));
    }
    QCOMPARE(events.size(), size_t(2));
    const int limit = whisper_runtime::thread_limit(int(std::thread::hardware_concurrency()));
    for (const auto &e : events)
        QCOMPARE(e.threads, limit);
}

void TestWhisperRuntime::concurrent_inferences_never_overlap()
{
    install(good_);
    std::atomic<int> inside{0}, most{0}, runs{0};
    whisper_runtime::set_inference_observer([&](const whisper_runtime::InferenceEvent &e) {
        if (!e.begin) {
            --inside;
            return;
        }
        most = std::max(most.load(), ++inside);
        ++runs;
        // Holds the inference open so that an unguarded second caller would surely meet it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    std::vector<TimedResult> results(2);
    {
        std::jthread a([&] { results[0] = local_whisper::transcribe_array(tone(1.0, 300)); });
        std::jthread b([&] { results[1] = local_whisper::transcribe_array(tone(1.0, 300)); });
    }
    whisper_runtime::set_inference_observer({});
    QCOMPARE(runs.load(), 2);
    QCOMPARE(most.load(), 1);
    // The same input through the same model gives the same answer either way round.
    QCOMPARE(results[0].text, results[1].text);
}

// Live subtitles hold the lock for a whole window's inference; a learner's take is scored
// meanwhile, and gives what it gives alone.
void TestWhisperRuntime::scoring_does_not_wait_for_live_subtitles()
{
    install(good_);
    const Samples take = tone(1.0, 300);
    const TimedResult alone = local_engine::transcribe_for_scoring(take); // the model loaded
    std::future<TimedResult> scored;
    bool in_time = false;
    {
        WhisperLock window(whisper_runtime::whisper_lock());
        scored =
            std::async(std::launch::async, [&take] { return local_engine::transcribe_for_scoring(take); });
        in_time = scored.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    QVERIFY(in_time);
    QCOMPARE(scored.get().text, alone.text);
    QCOMPARE(local_whisper::transcribe_array(take).text, alone.text); // the shared state still right
}

// A 44.1 kHz recording's hiss at 20 kHz is above what 16 kHz can hold: picking samples would
// hand the model a loud 4 kHz whistle that is not in the recording.
void TestWhisperRuntime::other_rates_reach_the_model_band_limited()
{
    install(good_);
    const int rate = 44100;
    Samples hiss(static_cast<size_t>(rate)); // one second
    for (size_t i = 0; i < hiss.size(); ++i)
        hiss[i] = 0.5f * float(std::sin(2.0 * M_PI * 20000.0 * double(i) / rate));
    Samples heard;
    whisper_runtime::set_inference_observer([&](const whisper_runtime::InferenceEvent &e) {
        if (e.begin)
            heard = *e.samples;
    });
    local_whisper::transcribe_array(hiss, rate);
    whisper_runtime::set_inference_observer({});
    QCOMPARE(heard.size(), size_t(audio_samples::SAMPLE_RATE));
    double power = 0;
    for (size_t i = 1600; i < heard.size() - 1600; ++i) // the ends see only half the filter
        power += double(heard[i]) * heard[i];
    const double amplitude = std::sqrt(2 * power / double(heard.size() - 3200));
    QVERIFY2(amplitude < 0.03, qPrintable(QString::number(amplitude)));
}

QTEST_GUILESS_MAIN(TestWhisperRuntime)
#include "test_whisper_runtime.moc"
