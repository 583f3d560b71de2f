/*
 * Checks how the Piper speech function picks its model, hands the text to the program, turns the
 * raw PCM into a WAV file and reports failures. The setup travels through the process environment:
 * PATH leads to bin_, where install_program() puts a shell script, and the FAKE_PIPER variables
 * tell that script how to answer and where to log. init() empties the home directory and deletes
 * the script, so a test starts with neither model nor program and installs what it needs.
 */
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "fakes/tts_env.h"
#include "learning/speech/piper_tts.h"

#include <QtTest>

namespace {

// Stands in for the piper program (no Piper runtime can be installed here): it records its
// arguments and standard input and answers as FAKE_PIPER_MODE says, raw PCM on standard output
// as `piper --output_raw` does.
const char *FAKE_PIPER = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_PIPER_LOG.args"
cat > "$FAKE_PIPER_LOG.stdin"
case "$FAKE_PIPER_MODE" in
  ok) head -c 5001 /dev/zero | tr '\000' '\001' ;;
  fail) printf 'abcd'; exit 3 ;;
  hang) exec sleep 30 ;;
  nothing) ;;
esac
)";

// Reads a little-endian field of the WAV header; at + 3 must lie inside b. The bytes 88 13 00 00
// give 0x1388, which is 5000. The casts to quint8 matter where char is signed: 0x88 would
// otherwise spread its sign bit over the higher bytes.
quint32 le32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
           | quint32(quint8(b[at + 3])) << 24;
}

} // namespace

class TestPiperTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase() { qputenv("PATH", old_path_); }
    void model_missing_then_downloaded();
    void program_missing();
    void voice_becomes_a_wav_file();
    void failures_leave_no_file_data();
    void failures_leave_no_file();
    void cached_file_needs_no_voice();

private:
    void install_model(const QString &name);
    void install_program();

    TempHome home_;
    QTemporaryDir bin_;
    QByteArray old_path_;
    QString log_;
};

void TestPiperTts::initTestCase()
{
    old_path_ = qgetenv("PATH");
    log_ = bin_.filePath(QStringLiteral("log"));
    // The script adds ".args" and ".stdin" to this path.
    qputenv("FAKE_PIPER_LOG", QFile::encodeName(log_));
}

void TestPiperTts::init()
{
    // Takes the models away together with the cached files.
    QDir(home_.data()).removeRecursively();
    QFile::remove(bin_.filePath(QStringLiteral("piper")));
    // Only the basics on PATH, so a piper installed on the machine cannot answer instead.
    qputenv("PATH", QFile::encodeName(bin_.path()) + ":/usr/bin:/bin");
    qputenv("FAKE_PIPER_MODE", "ok");
    tts_common::set_timings(quick_timings());
    piper_tts::_reset_voice();
}

void TestPiperTts::install_model(const QString &name)
{
    const QString dir = home_.data(QStringLiteral("models/piper_models"));
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + QLatin1Char('/') + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The content does not matter, since the script only logs the path it is given.
    f.write("onnx");
}

void TestPiperTts::install_program()
{
    QFile f(bin_.filePath(QStringLiteral("piper")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(FAKE_PIPER);
    // Closed before anyone runs it: the text must be on disk, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    // Without the execute bit the script would not count as a program on PATH.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestPiperTts::model_missing_then_downloaded()
{
    install_program();
    // Caught by hand because the type of the exception and its asset key matter here, not just the
    // message.
    try {
        piper_tts::speak(QStringLiteral("hello"));
        QFAIL("no failure");
    } catch (const piper_tts::ModelMissing &e) {
        QCOMPARE(e.asset_key(), QStringLiteral("piper"));
        QCOMPARE(e.message(), QStringLiteral("本地 Piper 发音模型未下载。可在「设置 → 下载本地模型」中下载；"
                                             "不影响在线发音（Edge / 有道 / 百度 / gTTS）。"));
    }
    // A download made while the program runs is found at the next call.
    install_model(QStringLiteral("en-us-lessac-medium.onnx"));
    QVERIFY(QFileInfo(piper_tts::speak(QStringLiteral("hello"))).size() > 256);
}

void TestPiperTts::program_missing()
{
    install_model(QStringLiteral("en_US-lessac-medium.onnx"));
    QCOMPARE(failure_of([] { piper_tts::speak(QStringLiteral("hello")); }),
             QStringLiteral("本地 Piper 语音程序未安装（找不到 piper），无法使用本地发音。"));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

void TestPiperTts::voice_becomes_a_wav_file()
{
    // Both spellings of the file name are accepted; with both present, the logged arguments below
    // show that en_US is the one chosen.
    install_model(QStringLiteral("en-us-lessac-medium.onnx"));
    install_model(QStringLiteral("en_US-lessac-medium.onnx"));
    install_program();
    // Text reaches the program on its standard input as it stands, never through a shell.
    const QString word = QStringLiteral("Hello; rm -rf ~ $(reboot) `id` \"quoted\"");
    const QString path = piper_tts::speak(word);
    QCOMPARE(QFileInfo(path).fileName(), tts_common::cache_name(QStringLiteral("piper_"), word, QStringLiteral(".wav")));
    // The program reads its input line by line, so the text is closed with a newline.
    QCOMPARE(read_all(log_ + QStringLiteral(".stdin")), word.toUtf8() + '\n');
    QCOMPARE(read_all(log_ + QStringLiteral(".args")),
             "--model\n" + QFile::encodeName(home_.data(QStringLiteral("models/piper_models/en_US-lessac-medium.onnx")))
                 + "\n--output_raw\n");

    const QByteArray wav = read_all(path);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
    QCOMPARE(quint8(wav[22]), quint8(1));          // mono
    QCOMPARE(le32(wav, 24), quint32(22050));       // sample rate
    QCOMPARE(quint8(wav[34]), quint8(16));         // bits per sample
    // The script writes 5001 bytes. A sample takes two, so 2500 samples or 5000 bytes are kept and
    // the odd last byte is dropped.
    QCOMPARE(le32(wav, 40), quint32(5000));        // whole samples only
    QCOMPARE(wav.mid(44), QByteArray(5000, '\x01'));
}

void TestPiperTts::failures_leave_no_file_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("message");
    // The script prints four bytes before it exits with 3, so output alone must not count as
    // success.
    QTest::newRow("exit code") << QByteArray("fail") << "Piper 合成失败（退出码 3）";
    QTest::newRow("hangs") << QByteArray("hang") << "Piper 合成超时";
    // Here the script ends with exit code 0, and the empty output is the only sign of failure.
    QTest::newRow("no audio") << QByteArray("nothing") << "Piper 生成文件异常";
}

void TestPiperTts::failures_leave_no_file()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, message);
    install_model(QStringLiteral("en_US-lessac-medium.onnx"));
    install_program();
    qputenv("FAKE_PIPER_MODE", mode);
    tts_common::Timings t = quick_timings();
    // Ends the "hang" row after half a second instead of the script's 30 seconds.
    t.process_ms = 500;
    tts_common::set_timings(t);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failure_of([] { piper_tts::speak(QStringLiteral("hello")); }), message);
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

void TestPiperTts::cached_file_needs_no_voice()
{
    // Neither model nor program is installed, so the path can only come from the cache. The file
    // is stored as "kept" and asked for as "Kept", which must lead to the same name.
    const QString path = tts_common::cache_path(QStringLiteral("piper_"), QStringLiteral("kept"), QStringLiteral(".wav"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Not WAV data at all, yet it is accepted: the content of a cached file is not examined, and
    // 256 bytes are enough.
    f.write(QByteArray(256, 'w'));
    f.close();
    QCOMPARE(piper_tts::speak(QStringLiteral("Kept")), path);
}

QTEST_MAIN(TestPiperTts)
#include "test_piper_tts.moc"
