/*
 * Checks that shifting and scaling subtitle times changes the stamps and nothing else. Text is
 * first retimed in memory, where each row compares the complete output, so line ends, separators,
 * cue settings and comments count as much as the times. Then fixture files in several encodings
 * are rewritten on disk, compared byte by byte when the times are unchanged and parsed again after
 * a shift. The last test covers a source that cannot be opened and a target that cannot be
 * written.
 */
#include "fakes/test_support.h"
#include "subtitles/subtitle_parser.h"
#include "subtitles/subtitle_retime.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSubtitleRetime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rewrites_only_time_stamps_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // The offset is in seconds: 1 + 2.5 gives 3.5 and 3.25 + 2.5 gives 5.75. The arrow in "Hi
        // --> there" is text and must not be touched.
        QTest::newRow("srt, later, CRLF kept")
            << "srt" << 1.0 << 2.5 << "1\r\n00:00:01,000 --> 00:00:03,250\r\nHi --> there\r\n"
            << "1\r\n00:00:03,500 --> 00:00:05,750\r\nHi --> there\r\n";
        // Start and end are clamped separately: 1 - 2 becomes 0 while 3 - 2 is 1, so the cue
        // shrinks from 2 s to 1 s.
        QTest::newRow("srt, earlier, clamped at zero, dot separator kept")
            << "srt" << 1.0 << -2.0 << "7\n00:00:01.000 --> 00:00:03.000\nA\n"
            << "7\n00:00:00.000 --> 00:00:01.000\nA\n";
        // 59:59.9 is 3599.9 s, doubled 7199.8 s, which is 01:59:59,800.
        QTest::newRow("srt, across an hour, scaled")
            << "srt" << 2.0 << 0.0 << "00:59:59,900 --> 01:00:00,000\n"
            << "01:59:59,800 --> 02:00:00,000\n";
        QTest::newRow("vtt, no hours, settings kept")
            << "vtt" << 1.0 << 1.0 << "WEBVTT\n\n00:01.000 --> 00:02.500 line:0 position:10%\nA\n"
            << "WEBVTT\n\n00:02.000 --> 00:03.500 line:0 position:10%\nA\n";
        // 59:55 plus 10 s is 3605 s. The hour field is added only because it is now needed; the
        // row above stays without one.
        QTest::newRow("vtt, gaining an hour") << "vtt" << 1.0 << 10.0 << "59:55.000 --> 59:59.000\n"
                                              << "01:00:05.000 --> 01:00:09.000\n";
        // The times in the remark and in the spoken text look like stamps, but only the Start and
        // End fields of a Dialogue line may change.
        QTest::newRow("ass dialogue, header and comment untouched")
            << "ass" << 1.0 << 1.5
            << "[Events]\nFormat: Layer, Start, End, Style, Text\n; 0:00:01.00,0:00:02.00,\n"
               "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, 0:00:09.00\n"
            << "[Events]\nFormat: Layer, Start, End, Style, Text\n; 0:00:01.00,0:00:02.00,\n"
               "Dialogue: 0,0:00:02.50,0:00:04.00,Default,,0,0,0,,Hello, 0:00:09.00\n";
    }
    void rewrites_only_time_stamps()
    {
        QFETCH(QString, format);
        QFETCH(double, scale);
        QFETCH(double, offset);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(retime_subtitle_text(in, format, scale, offset), out);
    }

    // Unchanged times give back the very bytes: the encoding and byte-order mark survive.
    void keeps_encoding_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"bilingual.srt", "bilingual_gbk.srt", "bilingual_big5.srt", "bilingual_utf8_bom.srt",
              "bilingual_utf16le_bom.srt", "bilingual_utf16be_bom.srt", "bilingual_utf16le.srt"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void keeps_encoding()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString same = dir.filePath(QStringLiteral("same.srt"));
        write_retimed_subtitle(subtitle_fixture(name), same, 1.0, 0.0);
        QCOMPARE(read_all(same), read_all(subtitle_fixture(name)));

        const QString later = dir.filePath(QStringLiteral("later.srt"));
        write_retimed_subtitle(subtitle_fixture(name), later, 1.0, 4.0);
        // Both encodings are detected afresh from the files, so a shifted file written in another
        // encoding would fail here.
        QString in_encoding, out_encoding;
        const SubtitleCues before = parse_subtitle(subtitle_fixture(name), {}, &in_encoding);
        const SubtitleCues after = parse_subtitle(later, {}, &out_encoding);
        QCOMPARE(out_encoding, in_encoding);
        // The sizes must match before the loop, which indexes both lists with the same i.
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].text, before[i].text);
            // QCOMPARE compares doubles with a small relative tolerance, so rounding in the sum
            // does no harm.
            QCOMPARE(after[i].start, before[i].start + 4.0);
        }
    }

    void write_failures()
    {
        QTemporaryDir dir;
        // Only the start of the message is compared, which leaves room for details after it.
        QVERIFY(failure_of([&] {
                    write_retimed_subtitle(dir.filePath(QStringLiteral("none.srt")),
                                           dir.filePath(QStringLiteral("o.srt")), 1, 0);
                }).startsWith(QStringLiteral("无法打开字幕文件")));
        QVERIFY(failure_of([&] {
                    // The source is readable here, so the failure comes from the target: missing
                    // folders are not created.
                    write_retimed_subtitle(subtitle_fixture(QStringLiteral("bilingual.srt")),
                                           dir.filePath(QStringLiteral("no/such/folder/o.srt")), 1, 0);
                }).startsWith(QStringLiteral("无法写入字幕文件")));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleRetime)
#include "test_subtitle_retime.moc"
