/*
 * Has flite speak a few words for real and checks the WAV file left in the cache, the error
 * messages for silent output and for a missing program, and the silence detector on hand-made
 * samples. init() empties the cache directory before every test and data row, so the file lists
 * compared at the end hold nothing from earlier runs. The format is read back by ffprobe, which
 * therefore has to be on the machine as well.
 */
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "fakes/tts_env.h"
#include "learning/speech/builtin_tts.h"
#include "utils/app_error.h"

#include <QProcess>
#include <QtTest>

namespace {

// codec, sample rate, channels and duration as ffprobe reads them.
QStringList probe(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration",
                                        "-of", "csv=p=0", path});
    // If ffprobe is missing or too slow the output is empty and splits into one empty string;
    // value(n) then yields empty strings, so the caller's comparison fails without an index error.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(','));
}

QByteArray samples(std::initializer_list<qint16> values)
{
    // Low byte first, as WAV stores PCM. 5000 is 0x1388 and becomes 88 13. The cast to quint16
    // keeps the shift free of sign bits: -32768 becomes 00 80.
    QByteArray b;
    for (qint16 v : values) {
        b.append(char(quint16(v) & 0xff));
        b.append(char(quint16(v) >> 8));
    }
    return b;
}

} // namespace

// The real flite program (installed by scripts/setup.sh).
class TestBuiltinTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init() { QDir(home_.data(QStringLiteral("tts_cache"))).removeRecursively(); }
    void word_is_spoken_into_a_wav_file_data();
    void word_is_spoken_into_a_wav_file();
    void unreadable_text_is_refused();
    void program_missing();
    void sound_or_silence_data();
    void sound_or_silence();

private:
    TempHome home_;
};

void TestBuiltinTts::initTestCase()
{
    QVERIFY2(!builtin_tts::_find_runtime().isEmpty(), "flite is missing: run scripts/setup.sh");
    tts_common::set_timings(quick_timings());
}

void TestBuiltinTts::word_is_spoken_into_a_wav_file_data()
{
    QTest::addColumn<QString>("word");
    QTest::newRow("word") << "hello";
    // Nothing in the text is read as an option, a file name or shell syntax.
    QTest::newRow("looks like an option") << "-voice";
    QTest::newRow("shell syntax") << "it's $(reboot); `id` > out";
}

void TestBuiltinTts::word_is_spoken_into_a_wav_file()
{
    QFETCH(QString, word);
    const QString before = QDir::currentPath();
    // Compared again after speaking: a shell that ran "> out" would leave a new file here.
    const QStringList cwd_files = files_in(before);
    const QString path = builtin_tts::speak(word);
    QCOMPARE(QFileInfo(path).fileName(), tts_common::cache_name(QStringLiteral("builtin_"), word, QStringLiteral(".wav")));
    const QStringList info = probe(path);
    QCOMPARE(info.value(0), QStringLiteral("pcm_s16le"));
    QCOMPARE(info.value(2), QStringLiteral("1"));
    QVERIFY2(info.value(3).toDouble() > 0.3, qPrintable(info.join(QLatin1Char(','))));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The 44 header bytes are skipped, since they are not zero and could pass for sound.
    QVERIFY(builtin_tts::has_sound(f.readAll().mid(44)));
    QCOMPARE(files_in(before), cwd_files);
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList{QFileInfo(path).fileName()});
}

void TestBuiltinTts::unreadable_text_is_refused()
{
    // The English voice answers Chinese with silence; silence is no pronunciation to keep.
    QCOMPARE(failure_of([] { builtin_tts::speak(QStringLiteral("你好")); }), QStringLiteral("内置离线语音无法朗读这段文字"));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

void TestBuiltinTts::program_missing()
{
    const QByteArray old_path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    const QString got = failure_of([] { builtin_tts::speak(QStringLiteral("hello")); });
    // Restored before the comparison, because a failing QCOMPARE leaves the function at once and
    // later tests need the real PATH.
    qputenv("PATH", old_path);
    QCOMPARE(got, QStringLiteral("内置离线语音不可用（未安装 flite）"));
}

void TestBuiltinTts::sound_or_silence_data()
{
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<bool>("sound");
    QTest::newRow("zeros") << QByteArray(8000, '\0') << false;
    QTest::newRow("faint hiss") << samples({3, -7, 120, -300, 0}) << false;
    QTest::newRow("one loud sample") << samples({0, 0, 5000, 0}) << true;
    // 32768 does not fit in a qint16, so a magnitude taken in that type would overflow.
    QTest::newRow("full negative") << samples({0, -32768}) << true;
    // Half a sample; taken as a high byte it would be as loud as 0x7f00.
    QTest::newRow("odd byte ignored") << QByteArray(1, '\x7f') << false;
}

void TestBuiltinTts::sound_or_silence()
{
    QFETCH(QByteArray, pcm);
    QFETCH(bool, sound);
    QCOMPARE(builtin_tts::has_sound(pcm), sound);
}

QTEST_MAIN(TestBuiltinTts)
#include "test_builtin_tts.moc"
