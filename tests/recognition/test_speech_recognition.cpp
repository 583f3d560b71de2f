/*
 * Tests the layer that chooses a speech engine from the speech_engine setting and passes audio to
 * it, as samples, for timed transcription or from a WAV file. The online engines talk to two
 * loopback fakes, while the local ones are given empty model folders, so the answer or error shows
 * which path was taken. outcome() turns results and exceptions into one comparable string, and
 * requests() shows whether a service was asked. init() has to redirect model roots, environment
 * variable and endpoints before a test calls an engine, and cleanup() undoes that.
 */
#include "fakes/fake_recognition_services.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "recognition/recognition_builtin.h"
#include "recognition/recognition_deepgram.h"
#include "recognition/recognition_xfyun.h"
#include "recognition/speech_recognition.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

using audio_samples::Samples;

namespace {

// Stands for a ModelNotAvailable whatever its message, so rows depend on the type of the error and
// not on its wording.
const QString MODEL_MISSING = QStringLiteral("model missing");
// The local engine falls back to the built-in recogniser when Whisper has no model; its model
// folder points nowhere here, so that fallback answers with a message of its own.
const QString BUILTIN_MISSING = QStringLiteral("built-in model missing");

// Repeatable despite the name: i * 7919 % 2000 is mapped to -1.0 to 0.999, so sample 0 is -1.0 and
// sample 1 is 919 / 1000 = 0.919.
Samples noise(double seconds, int rate = 16000)
{
    Samples s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(int(i * 7919 % 2000) - 1000) / 1000.0f;
    return s;
}

template <typename F> QString outcome(F &&call)
{
    try {
        return call();
    } catch (const ModelNotAvailable &) {
        return MODEL_MISSING;
    } catch (const AppError &e) {
        // Matched by its beginning, so the rest of the message can vary. Other AppErrors keep
        // their full text, which lets rows check messages such as the one for an unknown engine.
        if (e.message().startsWith(QStringLiteral("内置语音识别的英语模型")))
            return BUILTIN_MISSING;
        return e.message();
    }
}

} // namespace

class TestSpeechRecognition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void dispatch_on_the_setting_data();
    void dispatch_on_the_setting();
    void short_audio_asks_no_engine_data();
    void short_audio_asks_no_engine();
    void transcribe_data();
    void transcribe();
    void audio_file_data();
    void audio_file();
    void local_engine_bytes();

private:
    // Adds up both online services, so a zero shows that neither was asked, whichever engine the
    // row selects.
    int requests() { return xfyun_.requests + deepgram_.requests; }
    FakeXfyunRecognition xfyun_;
    FakeDeepgram deepgram_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> models_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    // Made once and kept for the life of the class, unlike models_, as nothing here writes to it.
    QTemporaryDir no_builtin_model_;
};

void TestSpeechRecognition::init()
{
    home_ = std::make_unique<TempHome>();
    models_ = std::make_unique<QTemporaryDir>();
    // Both roots point at a fresh, empty folder, so models installed on the machine cannot turn an
    // expected missing-model error into a transcription.
    model_registry::set_model_roots(model_registry::ModelRoots{models_->path(), models_->path()});
    qputenv(builtin_recognizer::MODEL_DIR_ENV, QFile::encodeName(no_builtin_model_.path()));
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), xfyun_.server);
    endpoints_->set(QString::fromLatin1(xfyun_si::SERVICE_ID), xfyun_.server);
    endpoints_->set(QString::fromLatin1(deepgram_asr::SERVICE_ID), deepgram_.server);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    put_settings({{"speech_xfyun_app_id", xfyun_.app_id},
                  {"speech_xfyun_api_key", xfyun_.api_key},
                  {"speech_xfyun_api_secret", xfyun_.api_secret},
                  {"speech_deepgram_api_key", deepgram_.api_key}});
    xfyun_.requests = 0;
    deepgram_.requests = 0;
}

void TestSpeechRecognition::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    // Cleared before models_.reset() deletes the folder, so the registry is not left with a path
    // to a removed one.
    model_registry::set_model_roots(std::nullopt);
    models_.reset();
    home_.reset();
    qunsetenv(builtin_recognizer::MODEL_DIR_ENV);
}

void TestSpeechRecognition::dispatch_on_the_setting_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("result");
    // "(unset)" is a marker that makes dispatch_on_the_setting() write no setting at all, while
    // the next row stores an empty string. Both must act like local.
    QTest::newRow("default") << "(unset)" << BUILTIN_MISSING;
    QTest::newRow("empty means local") << "" << BUILTIN_MISSING;
    QTest::newRow("local") << "local" << BUILTIN_MISSING;
    // Asked for by name, Whisper reports its own missing model, while local goes on to the
    // built-in recogniser.
    QTest::newRow("whisper alone") << "whisper" << MODEL_MISSING;
    QTest::newRow("built-in alone") << "builtin" << BUILTIN_MISSING;
    QTest::newRow("dictation") << "xfyun_rt"
                               << "rt heard";
    QTest::newRow("interpretation") << "xfyun_si"
                                    << "si heard";
    // The setting is trimmed and compared without regard to case, so this value still selects
    // deepgram.
    QTest::newRow("blanks and capitals") << " Deepgram "
                                         << "dg heard";
    QTest::newRow("unknown engine") << "azure"
                                    << "未知的语音识别引擎：azure";
}

void TestSpeechRecognition::dispatch_on_the_setting()
{
    QFETCH(QString, engine);
    QFETCH(QString, result);
    if (engine != QLatin1String("(unset)"))
        put_settings({{"speech_engine", engine.toStdString()}});
    QCOMPARE(outcome([] { return speech_recognition::recognize_array(noise(0.5)); }), result);
    // Read on every call: a changed setting takes effect on the next one.
    put_settings({{"speech_engine", "deepgram"}});
    QCOMPARE(outcome([] { return speech_recognition::recognize_array(noise(0.5)); }),
             QStringLiteral("dg heard"));
}

void TestSpeechRecognition::short_audio_asks_no_engine_data()
{
    QTest::addColumn<QString>("engine");
    // Rows come from the engine list itself, so an engine added there is covered without touching
    // this test.
    for (const QString &id : speech_recognition::engine_ids())
        QTest::newRow(qPrintable(id)) << id;
}

void TestSpeechRecognition::short_audio_asks_no_engine()
{
    QFETCH(QString, engine);
    put_settings({{"speech_engine", engine.toStdString()}});
    // The local engines have no model here and would throw if consulted, so empty text shows that
    // the length check comes first. The timed entry point is tried separately because it must hold
    // to the same rule.
    QCOMPARE(outcome([] { return speech_recognition::recognize_array(noise(0.19)); }), QString());
    const TimedResult timed = speech_recognition::transcribe_array(noise(0.19));
    QCOMPARE(timed.text, QString());
    QVERIFY(timed.segments.isEmpty());
    QCOMPARE(requests(), 0);
}

void TestSpeechRecognition::transcribe_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("force_local");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("requests");
    QTest::newRow("online engine: text, no timing") << "xfyun_rt" << false << "rt heard" << 1;
    QTest::newRow("local engine") << "local" << false << BUILTIN_MISSING << 0;
    QTest::newRow("whisper engine") << "whisper" << false << MODEL_MISSING << 0;
    // After an online engine failed, live subtitles ask for the local engine whatever the
    // setting says.
    QTest::newRow("forced local over deepgram") << "deepgram" << true << BUILTIN_MISSING << 0;
    QTest::newRow("unknown engine") << "azure" << false << "未知的语音识别引擎：azure" << 0;
}

void TestSpeechRecognition::transcribe()
{
    QFETCH(QString, engine);
    QFETCH(bool, force_local);
    QFETCH(QString, result);
    QFETCH(int, requests);
    put_settings({{"speech_engine", engine.toStdString()}});
    QString text = outcome([&] {
        const TimedResult timed = speech_recognition::transcribe_array(noise(0.5), 16000, force_local);
        // Swaps the text for a marker when segments come back, so a row fails visibly if an online
        // engine returns timing.
        return timed.segments.isEmpty() ? timed.text : QStringLiteral("segments from an online engine");
    });
    QCOMPARE(text, result);
    // The QFETCH variable named requests hides the member function, hence the explicit this.
    QCOMPARE(this->requests(), requests);
}

void TestSpeechRecognition::audio_file_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    // frames counts per channel, and sent is frames * 16000 / rate: 8000 at 8 kHz give 16000, and
    // 9600 at 48 kHz give 3200. The latter is exactly 0.2 s, so fewer frames there could be
    // answered empty without a request.
    QTest::addColumn<int>("sent");
    QTest::newRow("8 kHz raised") << 8000 << 1 << 8000 << 16000;
    QTest::newRow("16 kHz stereo down-mixed") << 16000 << 2 << 4000 << 4000;
    QTest::newRow("48 kHz lowered") << 48000 << 1 << 9600 << 3200;
}

void TestSpeechRecognition::audio_file()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);
    QFETCH(int, sent);
    // A 200 Hz tone on the left and its negation on the right: averaged stereo is silence, while
    // stereo read as mono would be twice as long.
    const auto tone = [](double seconds) { return 0.5 * std::sin(2 * M_PI * 200.0 * seconds); };
    Samples interleaved;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(float((c % 2 ? -1 : 1) * tone(double(f) / rate)));
    QByteArray wav = audio::wav_bytes(interleaved, rate);
    char b[4];
    // The channel count is a 16-bit little-endian field at byte 22 of a standard WAV header, so it
    // is encoded explicitly, whatever the byte order of the host.
    qToLittleEndian(quint16(channels), b);
    wav.replace(22, 2, QByteArray(b, 2)); // the writer makes mono; the header says otherwise
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.wav"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wav);
    // Closed before recognition so that buffered bytes reach the file; otherwise the reader could
    // find it cut short.
    file.close();

    put_settings({{"speech_engine", "deepgram"}});
    QCOMPARE(speech_recognition::recognize_audio_file(path), QStringLiteral("dg heard"));
    const audio::Audio got = deepgram_.last_audio();
    QCOMPARE(got.sample_rate, 16000);
    QCOMPARE(int(got.samples.size()), sent);
    // The tone arrives at 16 kHz as it was (the ends see only half the resampling filter).
    for (int i = 160; i < sent - 160; i += 97) {
        // Sample i belongs at i / 16000 s whatever rate the file had, so a wrong resampling ratio
        // shows up as drift. The step of 97 is not a multiple of the tone's 80-sample period, so
        // the checks land on different points of the wave.
        const double expected = channels == 2 ? 0.0 : tone(i / 16000.0);
        QVERIFY2(std::abs(got.samples[size_t(i)] - expected) < 2e-3, qPrintable(QString::number(i)));
    }
}

void TestSpeechRecognition::local_engine_bytes()
{
    // Called directly, without the dispatcher and so without the fallback to the built-in
    // recogniser. No bytes at all is an error, unlike a clip that is merely too short.
    QCOMPARE(outcome([] { return local_whisper::recognize(QByteArray()); }), QStringLiteral("音频为空"));
    // 0.19 s of PCM: answered empty before any model is looked for.
    QCOMPARE(outcome([] { return local_whisper::recognize(QByteArray(2 * 3040, '\x10')); }), QString());
    // 3200 samples of two bytes are 0.2 s, long enough to go on to the model lookup, which then
    // fails.
    QCOMPARE(outcome([] { return local_whisper::recognize(QByteArray(2 * 3200, '\x10')); }), MODEL_MISSING);
}

QTEST_GUILESS_MAIN(TestSpeechRecognition)
#include "test_speech_recognition.moc"
