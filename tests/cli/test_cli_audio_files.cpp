// Sound files as the learner hands them to the command line: every WAV encoding the program
// reads, and WAV files whose headers lie about their rate or their length.
#include "audio/wav.h"
#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "fakes/wav_files.h"

#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace wav_files;

namespace {

const QString SENTENCE = QStringLiteral("hello world");
// Far below what a header of 1 Hz would make a resampler ask for, far above a real run.
constexpr rlim_t MEMORY_CAP = rlim_t(1536) << 20;

QStringList command(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("transcribe"))
        return {"transcribe", path, "--engine", "builtin"};
    return {"assess", path, SENTENCE, "--engine", "local"};
}

} // namespace

class TestCliAudioFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostile_headers_are_refused_data();
    void hostile_headers_are_refused();
    void every_wav_encoding_is_heard_data();
    void every_wav_encoding_is_heard();

private:
    QString write(const QString &name, const QByteArray &bytes);
    std::unique_ptr<TempHome> home_;
    QTemporaryDir models_;
    QList<double> speech_; // "hello world", 16 kHz mono
};

void TestCliAudioFiles::initTestCase()
{
    home_ = std::make_unique<TempHome>();
    // No Whisper model: the local engines use the built-in recogniser.
    qputenv("CORVANE_MODEL_ROOT", QFile::encodeName(models_.path()));
    const QString said = home_->path() + QStringLiteral("/said.wav");
    const QString at_16k = home_->path() + QStringLiteral("/said_16k.wav");
    QCOMPARE(QProcess::execute("flite", {"-voice", "slt", "-t", SENTENCE, "-o", said}), 0);
    QCOMPARE(
        QProcess::execute("ffmpeg", {"-loglevel", "error", "-i", said, "-ar", "16000", "-ac", "1", at_16k}),
        0);
    for (float v : audio::read_wav_file(at_16k).samples)
        speech_ << double(v);
}

void TestCliAudioFiles::cleanupTestCase()
{
    qunsetenv("CORVANE_MODEL_ROOT");
    home_.reset();
}

QString TestCliAudioFiles::write(const QString &name, const QByteArray &bytes)
{
    const QString path = home_->path() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

void TestCliAudioFiles::hostile_headers_are_refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    for (const QString kind : {QStringLiteral("transcribe"), QStringLiteral("assess")})
        for (const Hostile &h : hostile_files())
            QTest::addRow("%s, %s", qPrintable(kind), h.name) << kind << h.bytes << h.message;
}

void TestCliAudioFiles::hostile_headers_are_refused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const CliRun r = cli(command(kind, write(QStringLiteral("hostile.wav"), file)), {}, 60000, MEMORY_CAP);
    QCOMPARE(r.code, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestCliAudioFiles::every_wav_encoding_is_heard_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("extensible");
    QTest::addColumn<int>("channels");
    for (const QString kind : {QStringLiteral("transcribe"), QStringLiteral("assess")}) {
        QTest::addRow("%s, 24-bit", qPrintable(kind)) << kind << 1 << 24 << false << 1;
        QTest::addRow("%s, 32-bit float", qPrintable(kind)) << kind << 3 << 32 << false << 1;
        QTest::addRow("%s, extensible 16-bit stereo", qPrintable(kind)) << kind << 1 << 16 << true << 2;
        QTest::addRow("%s, 8-bit", qPrintable(kind)) << kind << 1 << 8 << false << 1;
    }
}

void TestCliAudioFiles::every_wav_encoding_is_heard()
{
    QFETCH(QString, kind);
    QFETCH(int, tag);
    QFETCH(int, bits);
    QFETCH(bool, extensible);
    QFETCH(int, channels);
    QList<double> interleaved;
    for (double v : speech_)
        for (int c = 0; c < channels; ++c)
            interleaved << v;
    const Layout layout{quint16(tag), bits, extensible};
    const QString path =
        write(QStringLiteral("said.wav"), wav(encode(interleaved, layout), layout, channels, 16000));
    const CliRun r = cli(command(kind, path), {}, 120000, MEMORY_CAP);
    QVERIFY2(r.code == 0, r.err.constData());
    const auto json = nlohmann::json::parse(r.out.toStdString());
    QCOMPARE(QString::fromStdString(json["text"].get<std::string>()).toLower(), SENTENCE);
    if (kind == QLatin1String("assess"))
        QVERIFY2(json["pronunciation"].get<double>() >= 80, r.out.constData());
}

QTEST_GUILESS_MAIN(TestCliAudioFiles)
#include "test_cli_audio_files.moc"
