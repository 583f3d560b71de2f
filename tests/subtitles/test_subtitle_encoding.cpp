#include "fakes/test_support.h"
#include "subtitles/subtitle_encoding.h"
#include "subtitles/subtitle_parser.h"
#include "utils/app_error.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QString cues_text(const SubtitleCues &cues)
{
    QStringList rows;
    for (const SubtitleCue &c : cues)
        rows << QStringLiteral("%1 %2-%3 %4").arg(c.index).arg(c.start).arg(c.end).arg(c.text);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

class TestSubtitleEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encoded_files_read_like_their_source_data();
    void encoded_files_read_like_their_source();
    void guess_maps_to_decoder_data();
    void guess_maps_to_decoder();
    void undecodable_bytes_are_dropped_data();
    void undecodable_bytes_are_dropped();
    void unknown_encoding_fails();
    void unreadable_files_fail();
};

void TestSubtitleEncoding::encoded_files_read_like_their_source_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("gbk") << "bilingual_gbk.srt"
                         << "bilingual.srt"
                         << "GB18030";
    // Read as GB18030, every traditional character would come out as an unrelated one.
    QTest::newRow("big5") << "bilingual_big5.srt"
                          << "bilingual_trad.srt"
                          << "BIG5-HKSCS";
    QTest::newRow("utf-16le with bom") << "bilingual_utf16le_bom.srt"
                                       << "bilingual.srt"
                                       << "UTF-16";
    QTest::newRow("utf-16be with bom") << "bilingual_utf16be_bom.srt"
                                       << "bilingual.srt"
                                       << "UTF-16";
    QTest::newRow("utf-16le without bom") << "bilingual_utf16le.srt"
                                          << "bilingual.srt"
                                          << "UTF-16LE";
    // The mark must not swallow the first cue's number line.
    QTest::newRow("utf-8 with bom") << "bilingual_utf8_bom.srt"
                                    << "bilingual.srt"
                                    << "UTF-8";
    QTest::newRow("utf-8") << "bilingual.srt"
                           << "bilingual.srt"
                           << "UTF-8";
}

void TestSubtitleEncoding::encoded_files_read_like_their_source()
{
    QFETCH(QString, file);
    QFETCH(QString, source);
    QFETCH(QString, encoding);
    for (const QString &lang : {QString(), QStringLiteral("en"), QStringLiteral("zh")}) {
        QString used;
        const SubtitleCues cues = parse_subtitle(subtitle_fixture(file), lang, &used);
        QCOMPARE(used, encoding);
        QCOMPARE(cues.size(), 4);
        QCOMPARE(cues_text(cues), cues_text(parse_subtitle(subtitle_fixture(source), lang)));
    }
    const DecodedSubtitle decoded = read_subtitle_file(subtitle_fixture(file));
    QVERIFY(!decoded.text.startsWith(QChar(0xFEFF)));
    QVERIFY(decoded.text.startsWith(QLatin1String("1\n00:00:01,000")));
}

void TestSubtitleEncoding::guess_maps_to_decoder_data()
{
    QTest::addColumn<QString>("guess");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoder");
    const QByteArray ascii("1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    QByteArray le, be;
    for (const char c : ascii) {
        le.append(c).append('\0');
        be.append('\0').append(c);
    }
    QTest::newRow("gb2312") << "GB2312" << ascii << "GB18030";
    QTest::newRow("gbk") << "gbk" << ascii << "GB18030";
    QTest::newRow("gb18030") << "GB18030" << ascii << "GB18030";
    QTest::newRow("big5") << "BIG5" << ascii << "BIG5-HKSCS";
    QTest::newRow("other names unchanged") << "WINDOWS-1252" << ascii << "WINDOWS-1252";
    QTest::newRow("no guess") << "" << ascii << "UTF-8";
    QTest::newRow("no guess, nul bytes after ascii") << "" << le << "UTF-16LE";
    QTest::newRow("no guess, nul bytes before ascii") << "" << be << "UTF-16BE";
    QTest::newRow("a stray nul is not utf-16") << "" << QByteArray("abc\0def", 7) << "UTF-8";
    QTest::newRow("nul bytes everywhere is not utf-16") << "" << QByteArray(64, '\0') << "UTF-8";
}

void TestSubtitleEncoding::guess_maps_to_decoder()
{
    QFETCH(QString, guess);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoder);
    QCOMPARE(decoder_for_guess(guess, bytes), decoder);
}

void TestSubtitleEncoding::undecodable_bytes_are_dropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dropped");
    QTest::newRow("utf-8 stray byte") << QByteArray::fromHex("61ff62") << "UTF-8"
                                      << "ab" << 1;
    QTest::newRow("utf-8 cut at the end") << QByteArray::fromHex("61e4bd") << "UTF-8"
                                          << "a" << 2;
    QTest::newRow("utf-8 bom") << QByteArray::fromHex("efbbbf78") << "UTF-8"
                               << "x" << 0;
    // Well-formed UTF-8 is read without iconv; these sit on either side of that line.
    QTest::newRow("utf-8 overlong") << QByteArray::fromHex("61c0af62") << "UTF-8"
                                    << "ab" << 2;
    QTest::newRow("utf-8 overlong three bytes") << QByteArray::fromHex("61e08080") << "UTF-8"
                                                << "a" << 3;
    QTest::newRow("utf-8 surrogate") << QByteArray::fromHex("61eda08062") << "UTF-8"
                                     << "ab" << 3;
    // iconv lets this through and Qt's reading turns each byte into U+FFFD.
    QTest::newRow("utf-8 past U+10FFFF")
        << QByteArray::fromHex("f490808061") << "UTF-8" << QString(4, QChar(0xFFFD)) + QLatin1Char('a') << 0;
    QTest::newRow("utf-8 continuation alone") << QByteArray::fromHex("8061") << "utf-8"
                                              << "a" << 1;
    QTest::newRow("utf-8 four bytes, nul, noncharacter")
        << QByteArray::fromHex("f09f988000efbfbff48fbfbf") << "UTF-8"
        << QString::fromUcs4(U"\U0001F600\u0000\uFFFF\U0010FFFF", 4) << 0;
    QTest::newRow("utf-8 overlong after a long ascii run") << QByteArray("0123456789\xc0\xafx") << "UTF-8"
                                                           << "0123456789x" << 2;
    QTest::newRow("utf-8 long ascii run, then chinese") << QByteArray("0123456789\xe4\xbd\xa0") << "UTF-8"
                                                        << QString::fromUtf8("0123456789\xe4\xbd\xa0") << 0;
    QTest::newRow("ascii high byte") << QByteArray::fromHex("61e962") << "ASCII"
                                     << "ab" << 1;
    QTest::newRow("ascii bom") << QByteArray::fromHex("efbbbf78") << "ASCII"
                               << "x" << 3;
    QTest::newRow("gb18030 bad byte") << QByteArray::fromHex("c4e3ffbac3") << "GB18030"
                                      << "你好" << 1;
    QTest::newRow("utf-16le odd length") << QByteArray::fromHex("6100620063") << "UTF-16LE"
                                         << "ab" << 1;
    QTest::newRow("utf-16le bom") << QByteArray::fromHex("fffe6100") << "UTF-16LE"
                                  << "a" << 0;
}

void TestSubtitleEncoding::undecodable_bytes_are_dropped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(int, dropped);
    qsizetype counted = -1;
    QCOMPARE(decode_bytes(bytes, encoding, &counted), text);
    QCOMPARE(counted, qsizetype(dropped));
}

void TestSubtitleEncoding::unknown_encoding_fails()
{
    try {
        decode_bytes("abc", QStringLiteral("NO-SUCH-CHARSET"));
        QFAIL("no error");
    } catch (const AppError &e) {
        QVERIFY(e.message().contains(QLatin1String("NO-SUCH-CHARSET")));
    }
}

void TestSubtitleEncoding::unreadable_files_fail()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.srt"));
    QVERIFY_THROWS_EXCEPTION(AppError, parse_subtitle(missing));
    QVERIFY_THROWS_EXCEPTION(AppError, parse_subtitle(dir.path()));

    // A video picked through "all files" is refused before it is read.
    const QString huge = dir.filePath(QStringLiteral("movie.srt"));
    QFile f(huge);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(MAX_SUBTITLE_FILE_BYTES + 1));
    f.close();
    try {
        parse_subtitle(huge);
        QFAIL("no error");
    } catch (const AppError &e) {
        QVERIFY(e.message().startsWith(QStringLiteral("字幕文件过大")));
    }
    // Devices report no size; the limit holds there as well.
    QVERIFY_THROWS_EXCEPTION(AppError, read_subtitle_file(QStringLiteral("/dev/zero")));
}

QTEST_GUILESS_MAIN(TestSubtitleEncoding)
#include "test_subtitle_encoding.moc"
