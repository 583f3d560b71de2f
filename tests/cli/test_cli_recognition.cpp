#include "fakes/cli_runner.h"
#include "fakes/fake_recognition_services.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "recognition/recognition_deepgram.h"
#include "recognition/recognition_xfyun.h"

#include <QtEndian>
#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

// A WAV file of `frames` frames of a slow ramp on every channel.
QString write_wav(const QString &dir, int rate, int channels, int frames)
{
    audio_samples::Samples interleaved;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            interleaved.push_back(float(f % 400) / 800.0f);
    QByteArray wav = audio::wav_bytes(interleaved, rate);
    char b[4];
    qToLittleEndian(quint16(channels), b);
    wav.replace(22, 2, QByteArray(b, 2));
    qToLittleEndian(quint32(rate * 2 * channels), b);
    wav.replace(28, 4, QByteArray(b, 4));
    qToLittleEndian(quint16(2 * channels), b);
    wav.replace(32, 2, QByteArray(b, 2));
    const QString path = dir + QStringLiteral("/clip_%1_%2.wav").arg(rate).arg(channels);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
    return path;
}

} // namespace

class TestCliRecognition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void transcribe_data();
    void transcribe();
    void failures_data();
    void failures();

private:
    FakeXfyunRecognition xfyun_;
    FakeDeepgram deepgram_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> models_;
    std::unique_ptr<EndpointOverrides> endpoints_;
};

void TestCliRecognition::init()
{
    home_ = std::make_unique<TempHome>();
    models_ = std::make_unique<QTemporaryDir>();
    qputenv("CORVANE_MODEL_ROOT", QFile::encodeName(models_->path()));
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), xfyun_.server);
    endpoints_->set(QString::fromLatin1(xfyun_si::SERVICE_ID), xfyun_.server);
    endpoints_->set(QString::fromLatin1(deepgram_asr::SERVICE_ID), deepgram_.server);
    put_settings({{"speech_xfyun_app_id", xfyun_.app_id},
                  {"speech_xfyun_api_key", xfyun_.api_key},
                  {"speech_xfyun_api_secret", xfyun_.api_secret},
                  {"speech_deepgram_api_key", deepgram_.api_key}});
    deepgram_.requests = 0;
}

void TestCliRecognition::cleanup()
{
    endpoints_.reset();
    qunsetenv("CORVANE_MODEL_ROOT");
    models_.reset();
    home_.reset();
}

void TestCliRecognition::transcribe_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("text");
    QTest::newRow("16 kHz mono, engine named")
        << QStringList{"--engine", "xfyun_rt"} << 16000 << 1 << "xfyun_rt"
        << "rt heard";
    QTest::newRow("engine from the setting") << QStringList{} << 16000 << 1 << "deepgram"
                                             << "dg heard";
    QTest::newRow("8 kHz stereo converted") << QStringList{"--engine", "Deepgram"} << 8000 << 2 << "deepgram"
                                            << "dg heard";
    QTest::newRow("44.1 kHz mono converted")
        << QStringList{"--engine", "deepgram"} << 44100 << 1 << "deepgram"
        << "dg heard";
    QTest::newRow("xfyun is the dictation engine")
        << QStringList{"--engine", "xfyun"} << 16000 << 1 << "xfyun_rt"
        << "rt heard";
}

void TestCliRecognition::transcribe()
{
    QFETCH(QStringList, options);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QString, engine);
    QFETCH(QString, text);
    put_settings({{"speech_engine", "deepgram"}});
    const QString path = write_wav(home_->path(), rate, channels, rate); // one second
    const CliRun r = cli(QStringList{"transcribe", path} + options);
    QVERIFY2(r.code == 0, r.err.constData());
    const Json out = Json::parse(r.out.toStdString());
    QCOMPARE(QString::fromStdString(out.at("engine").get<std::string>()), engine);
    QCOMPARE(QString::fromStdString(out.at("text").get<std::string>()), text);
    QCOMPARE(out.at("segments"), Json::array());
    if (engine == QLatin1String("deepgram")) {
        // Whatever came in, the service gets one second of 16 kHz mono.
        const audio::Audio sent = deepgram_.last_audio();
        QCOMPARE(sent.sample_rate, 16000);
        QCOMPARE(sent.channels, 1);
        QVERIFY2(std::abs(int(sent.samples.size()) - 16000) <= 16,
                 qPrintable(QString::number(sent.samples.size())));
    }
}

void TestCliRecognition::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // local falls back to the built-in recogniser; Whisper named alone does not.
    QTest::newRow("whisper without a model")
        << QStringList{"--engine", "whisper"} << 1 << model_registry::WHISPER_MISSING_MESSAGE;
    QTest::newRow("unknown engine") << QStringList{"--engine", "azure"} << 2 << "未知的语音识别引擎: azure";
    QTest::newRow("two files") << QStringList{"other.wav"} << 2 << "transcribe 需要一个音频文件";
    QTest::newRow("engine refuses") << QStringList{"--engine", "xfyun_si"} << 1 << "讯飞识别 HTTP 401";
}

void TestCliRecognition::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    if (message.contains(QStringLiteral("401")))
        put_settings({{"speech_xfyun_api_secret", "another-secret"}});
    const QString path = write_wav(home_->path(), 16000, 1, 16000);
    const CliRun r = cli(QStringList{"transcribe", path} + args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).startsWith(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliRecognition)
#include "test_cli_recognition.moc"
