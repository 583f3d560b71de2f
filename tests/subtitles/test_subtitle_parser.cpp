/*
 * Runs the subtitle readers against small inline files and compares the cues they return, row by
 * row. The lower layer hands text straight to the SubRip, WebVTT and ASS parsers, where cue order,
 * tag cleaning and time line scanning can be seen in isolation. The upper layer writes bytes to a
 * temporary folder and goes through parse_subtitle, which adds the choice of reader by extension,
 * the count of skipped cues, sorting by start, the language filter and flattening of line breaks.
 * Both sides of a cue comparison pass through describe, so a failed row prints readable cues.
 */
#include "subtitles/cue_helpers.h"
#include "subtitles/subtitle_parser.h"
#include "utils/app_error.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The bytes go out without text mode, so CR and LF reach the parser just as the row spells them.
// The path comes back even when the file could not be opened.
QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // The QFile is local, so its destructor flushes and closes it on return. A reader that opens
    // the path afterwards sees the complete content.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// Four cues, each testing the language split differently: one line per language, symbols with no
// letters, a single line mixing both scripts, and English alone. The expectations in
// bilingual_file_by_language_data depend on this order and these times.
const char *BILINGUAL = "1\n00:00:01,000 --> 00:00:02,000\nHello there.\n你好。\n\n"
                        "2\n00:00:03,000 --> 00:00:04,000\n♪ ♪\n\n"
                        "3\n00:00:05,000 --> 00:00:06,000\n<i>OK 好的</i>\n\n"
                        "4\n00:00:07,000 --> 00:00:08,000\nJust English\n";

// Reads `line` as the time line of a one-cue SubRip and WebVTT file: "1-2" expects a cue
// from 1 s to 2 s, "none" no cue (not a time line), "error" a failed file (stamps that do
// not read).
void check_time_line(const QString &line, const QString &expected)
{
    const QString body = line + QStringLiteral("\nText\n");
    // The same line must give the same result in both formats, so both wrappers put it where a
    // cue's time line is expected: after the number in SubRip, after the header block in WebVTT.
    // The lambdas capture body by reference and must not outlive this call.
    const QList<std::function<SubtitleCues()>> readers = {
        [&] { return parse_srt_text(QStringLiteral("1\n") + body); },
        [&] { return parse_vtt_text(QStringLiteral("WEBVTT\n\n") + body); }};
    for (const auto &read : readers) {
        // This has to be tested before the split result is used, because "error" has no second
        // part. "none" has none either, but the conditional below evaluates times[1] only for a
        // real pair such as "1-2".
        if (expected == QLatin1String("error")) {
            QVERIFY_THROWS_EXCEPTION(AppError, read());
        } else {
            const QStringList times = expected.split(QLatin1Char('-'));
            const SubtitleCues want =
                expected == QLatin1String("none")
                    ? SubtitleCues{}
                    : SubtitleCues{cue(times[0].toDouble(), times[1].toDouble(), "Text")};
            // On failure QCOMPARE returns from this helper only, not from the test that called it.
            // The callers make this their last step, so nothing runs on after a mismatch.
            QCOMPARE(describe(read()), describe(want));
        }
    }
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests. A slot whose
// name ends in _data is not a test itself: it fills the table for the slot of the same name
// without the suffix, so the two must be renamed together.
class TestSubtitleParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void srt_data();
    void srt();
    void vtt_data();
    void vtt();
    void ass_data();
    void ass();
    void time_lines_data();
    void time_lines();
    void long_time_line_data();
    void long_time_line();
    void malformed_cues_are_skipped_and_counted_data();
    void malformed_cues_are_skipped_and_counted();
    void file_without_a_readable_cue_fails_data();
    void file_without_a_readable_cue_fails();
    void bilingual_file_by_language_data();
    void bilingual_file_by_language();
    void filter_falls_back_to_the_whole_list();
    void reader_follows_extension_data();
    void reader_follows_extension();
    void cues_come_back_in_start_order();
    void one_read_finishes_like_parse_data();
    void one_read_finishes_like_parse();
};

void TestSubtitleParser::srt_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<SubtitleCues>("cues");
    // The last argument of cue is the position in the returned list, not the number written in the
    // file: the cue numbered 2 has position 1, and the first cue leaves it out.
    QTest::newRow("numbered, multi-line")
        << "1\n00:00:01,000 --> 00:00:02,500\nHello\n<i>there</i>\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n"
        << SubtitleCues{cue(1, 2.5, "Hello\nthere"), cue(3, 4, "Bye", {}, 1)};
    QTest::newRow("without numbers")
        << "00:00:01,000 --> 00:00:02,000\nOne\n\n00:00:03.000-->00:00:04.000\nTwo"
        << SubtitleCues{cue(1, 2, "One"), cue(3, 4, "Two", {}, 1)};
    QTest::newRow("position settings after the end stamp")
        << "1\n00:00:01,000 --> 00:00:02,000  X1:100 X2:600 Y1:50 Y2:80\nText"
        << SubtitleCues{cue(1, 2, "Text")};
    // Cue 2 holds only tags and is empty once they are removed, so it goes the same way as cue 1,
    // which has no text at all. The third cue then has position 0, which shows that positions are
    // given after the drop.
    QTest::newRow("number and time but no text") << "1\n00:00:01,000 --> 00:00:02,000\n\n"
                                                    "2\n00:00:03,000 --> 00:00:04,000\n<i></i>\n\n"
                                                    "3\n00:00:05,000 --> 00:00:06,000\nKept"
                                                 << SubtitleCues{cue(5, 6, "Kept")};
    QTest::newRow("blocks without a time line are skipped")
        << "1\nnot a time\nText\n\nstray line\n\n2\n00:00:01,000 --> 00:00:02,000\nKept"
        << SubtitleCues{cue(1, 2, "Kept")};
    QTest::newRow("crlf and blank lines holding spaces")
        << "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n \t \r\n\r\n2\r\n00:00:03,000 --> "
           "00:00:04,000\r\nB\r\n"
        << SubtitleCues{cue(1, 2, "A"), cue(3, 4, "B", {}, 1)};
    QTest::newRow("old mac line ends")
        << "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB"
        << SubtitleCues{cue(1, 2, "A"), cue(3, 4, "B", {}, 1)};
    // The text parser leaves the cues as they stand in the file. Sorting by start belongs to
    // parse_subtitle, which cues_come_back_in_start_order checks.
    QTest::newRow("file order kept")
        << "00:00:05,000 --> 00:00:06,000\nLate\n\n00:00:01,000 --> 00:00:02,000\nEarly"
        << SubtitleCues{cue(5, 6, "Late"), cue(1, 2, "Early", {}, 1)};
    // No input is not an error at this level: the result is an empty list and no exception. An
    // exception needs a time line that does not read.
    QTest::newRow("empty file") << "" << SubtitleCues{};
    // The "2" and "3" before the time lines must be taken as cue numbers, not left as the last
    // text line of the cue above.
    QTest::newRow("missing blank line, number and time line in the text")
        << "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n"
           "3\n00:00:05,000 --> 00:00:06,000\nThree"
        << SubtitleCues{cue(1, 2, "One"), cue(3, 4, "Two", {}, 1), cue(5, 6, "Three", {}, 2)};
    QTest::newRow("missing blank line, time line without number")
        << "00:00:01,000 --> 00:00:02,000\nOne\n00:00:03,000 --> 00:00:04,000\nTwo"
        << SubtitleCues{cue(1, 2, "One"), cue(3, 4, "Two", {}, 1)};
    // Inside a cue's text a time line starts a new cue only if both stamps read. "left --> right"
    // and the stamp with an x do not, so they stay as text, and so does the "2" that would
    // otherwise be taken as a number.
    QTest::newRow("arrow or number in the text that begins no cue")
        << "1\n00:00:01,000 --> 00:00:02,000\nHow many?\n2\nleft --> right\n"
           "00:00:0x,000 --> 00:00:04,000"
        << SubtitleCues{cue(1, 2, "How many?\n2\nleft --> right\n00:00:0x,000 --> 00:00:04,000")};
}

void TestSubtitleParser::srt()
{
    QFETCH(QString, content);
    QFETCH(SubtitleCues, cues);
    QCOMPARE(describe(parse_srt_text(content)), describe(cues));
}

void TestSubtitleParser::vtt_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<SubtitleCues>("cues");
    // "intro" and "42" stand above a time line and are identifiers, so they must not show up as
    // text. The voice tag is removed but the words inside it stay.
    QTest::newRow("header fields, identifiers, settings")
        << "WEBVTT\nKind: captions\nLanguage: en\n\nintro\n00:01.000 --> 00:02.000 align:start position:10%\n"
           "<v Roger>Hi</v>\nthere\n\n42\n00:00:03.000 --> 00:00:04.000\nBye\n"
        << SubtitleCues{cue(1, 2, "Hi\nthere"), cue(3, 4, "Bye", {}, 1)};
    // Blocks without a time line yield nothing, and here they stand both before and after the cue.
    // The header may carry a title after the signature.
    QTest::newRow("note and style blocks")
        << "WEBVTT - a title\n\nNOTE written by hand\nsecond note line\n\nSTYLE\n::cue { color: yellow }\n\n"
           "00:00:01.000 --> 00:00:02.000\nOnly cue\n\nNOTE trailing\n"
        << SubtitleCues{cue(1, 2, "Only cue")};
    QTest::newRow("no header") << "00:00:01.000 --> 00:00:02.000\nA\n" << SubtitleCues{cue(1, 2, "A")};
    // The inner <00:00:03.100> is a karaoke tag, not a time line. It is cleaned away without
    // moving the cue's start from 3 s.
    QTest::newRow("cue left empty by cleaning is dropped")
        << "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<c></c>\n\n00:00:03.000 --> 00:00:04.000\n"
           "<00:00:03.100><c>karaoke</c>\n"
        << SubtitleCues{cue(3, 4, "karaoke")};
    QTest::newRow("lower-case header, crlf") << "webvtt\r\n\r\n00:01.000 --> 00:02.000\r\nA\r\n"
                                             << SubtitleCues{cue(1, 2, "A")};
    QTest::newRow("missing blank line before a time line")
        << "WEBVTT\n\n00:01.000 --> 00:02.000\nOne\nline\n00:03.000 --> 00:04.000 align:start\nTwo\n"
        << SubtitleCues{cue(1, 2, "One\nline"), cue(3, 4, "Two", {}, 1)};
}

void TestSubtitleParser::vtt()
{
    QFETCH(QString, content);
    QFETCH(SubtitleCues, cues);
    QCOMPARE(describe(parse_vtt_text(content)), describe(cues));
}

void TestSubtitleParser::ass_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<SubtitleCues>("cues");
    const QString head = QStringLiteral("[Script Info]\nTitle: x\n\n[V4+ Styles]\n"
                                        "Format: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n");
    // Text is the last field, so a line is split at only the first nine commas and the rest belong
    // to the text. Both \N and \n turn into line breaks, and the Comment event takes no position
    // in the list.
    QTest::newRow("standard events, commas kept")
        << head +
               "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
               "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Well, well, well.\n"
               "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,not shown\n"
               "; a remark\n"
               "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\i1}Line one\\Nline two\\nthree{\\i0}\n"
        << SubtitleCues{cue(1, 2.5, "Well, well, well."), cue(5, 6, "Line one\nline two\nthree", {}, 1)};
    // The Format line decides where each field is found: here Start is the third, End the fifth
    // and Text the sixth. The comma in "Hi, Bob" comes after the fifth and therefore stays in the
    // text.
    QTest::newRow("reordered format line")
        << head + "[Events]\nFormat: Layer, Style, Start, Name, End, Text\n"
                  "Dialogue: 0,Default,0:00:07.25,Bob,0:00:08.00,Hi, Bob\\hthere\n"
        << SubtitleCues{cue(7.25, 8, "Hi, Bob\\hthere")};
    // Without a Format line the usual order applies: start second, end third, text tenth. Section
    // and event names match in any case.
    QTest::newRow("ssa without a format line, any case")
        << "[EVENTS]\ndialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Old style\n"
        << SubtitleCues{cue(1, 2, "Old style")};
    QTest::newRow("crlf line ends")
        << "[Script Info]\r\n\r\n[Events]\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\\NB\r\n"
        << SubtitleCues{cue(1, 2, "A\nB")};
    QTest::newRow("dialogue outside the events section is ignored")
        << "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,In\n"
           "[Fonts]\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Out\n"
        << SubtitleCues{cue(1, 2, "In")};
    // A start that is no time at all becomes 0 and the event survives, giving 0 to 2 s. This
    // differs from a number too large to hold, which loses the event in
    // malformed_cues_are_skipped_and_counted_data.
    QTest::newRow("unreadable time counts as zero, the event stays")
        << "[Events]\nDialogue: 0,bad,0:00:02.00,Default,,0,0,0,,Still here\n"
        << SubtitleCues{cue(0, 2, "Still here")};
    // The three events fail for different reasons: three fields where ten are needed, a text made
    // up only of an override block, and a second Format line that names no Text field. None of
    // them raises an error.
    QTest::newRow("too few fields, no text, or no text field")
        << "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00\n"
           "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(1,2)}\n"
           "Format: Layer, Start, End, Style\nDialogue: 0,0:00:03.00,0:00:04.00,Default\n"
        << SubtitleCues{};
}

void TestSubtitleParser::ass()
{
    QFETCH(QString, content);
    QFETCH(SubtitleCues, cues);
    QCOMPARE(describe(parse_ass_text(content)), describe(cues));
}

void TestSubtitleParser::time_lines_data()
{
    // Every row reads the same as with the pattern the scanner replaced.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("srt commas") << "00:00:01,000 --> 00:00:02,000"
                                << "1-2";
    QTest::newRow("vtt dots") << "00:00:01.000 --> 00:00:02.000"
                              << "1-2";
    QTest::newRow("no hours") << "00:01.000 --> 00:02.000"
                              << "1-2";
    QTest::newRow("seconds only") << "1 --> 2"
                                  << "1-2";
    QTest::newRow("no blanks") << "00:00:01,000-->00:00:02,000"
                               << "1-2";
    QTest::newRow("blank on one side") << "00:00:01,000 -->00:00:02,000"
                                       << "1-2";
    QTest::newRow("extra blanks and tabs") << "  00:00:01,000 \t  -->\t   00:00:02,000  "
                                           << "1-2";
    QTest::newRow("unicode blanks") << "00:00:01,000\u00a0-->\u300000:00:02,000"
                                    << "1-2";
    QTest::newRow("vtt cue settings") << "00:01.000 --> 00:02.000 align:start position:10%"
                                      << "1-2";
    QTest::newRow("srt position settings") << "00:00:01,000 --> 00:00:02,000  X1:100 X2:600"
                                           << "1-2";
    QTest::newRow("second arrow counts as a setting") << "1 --> 2 --> 3"
                                                      << "1-2";
    // Blanks within the start stamp are ignored, so this reads as 00:00:01,000. The end stamp
    // follows another rule, shown in the next row.
    QTest::newRow("blank inside the start stamp") << "00:00 :01,000 --> 00:00:02,000"
                                                  << "1-2";
    // The end stamp stops at the first blank, which leaves "00:00", or 0 s, and makes ":02,000" a
    // setting. The cue runs from 1 to 0: an end before the start is not rejected.
    QTest::newRow("blank inside the end stamp ends it") << "00:00:01,000 --> 00:00 :02,000"
                                                        << "1-0";
    QTest::newRow("no end stamp") << "00:00:01,000 -->"
                                  << "none";
    QTest::newRow("no start stamp") << "--> 00:00:02,000"
                                    << "none";
    QTest::newRow("short arrow") << "00:00:01,000 -> 00:00:02,000"
                                 << "none";
    // The line still holds a whole arrow, so it counts as a time line, and the extra dash makes a
    // stamp unreadable. The short arrow above holds none, so that line is simply no time line.
    QTest::newRow("long arrow") << "00:00:01,000 ---> 00:00:02,000"
                                << "error";
    QTest::newRow("letter O in the end") << "00:00:01,000 --> 00:00:0O,000"
                                         << "error";
    QTest::newRow("words around an arrow") << "left --> right"
                                           << "error";
}

void TestSubtitleParser::time_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    check_time_line(line, expected);
}

void TestSubtitleParser::long_time_line_data()
{
    // A megabyte of blanks where a backtracking pattern rescans them from every starting
    // point (blanks not followed by a whole arrow): such a line would never finish.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // 1 << 20 is 1,048,576 blanks. No time is measured here: a scan that is more than linear shows
    // up as a test that does not finish.
    const QString blanks(1 << 20, QLatin1Char(' '));
    // Expectations match the short rows of time_lines_data: blanks in the start stamp are ignored
    // whatever their number, and blanks after the end stamp belong to the settings.
    QTest::newRow("inside the start stamp") << "00:00" + blanks + ":01,000 --> 00:00:02,000"
                                            << "1-2";
    QTest::newRow("before an arrow without an end") << "00:00:01,000" + blanks + "-->"
                                                    << "none";
    QTest::newRow("between two arrows") << "-->" + blanks + "--> 00:00:02,000"
                                        << "error";
    QTest::newRow("before the arrow") << "00:00:01,000" + blanks + "--> 00:00:02,000"
                                      << "1-2";
    QTest::newRow("in the cue settings") << "00:00:01,000 --> 00:00:02,000 a" + blanks + "b"
                                         << "1-2";
}

void TestSubtitleParser::long_time_line()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    check_time_line(line, expected);
}

void TestSubtitleParser::malformed_cues_are_skipped_and_counted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<SubtitleCues>("cues");
    QTest::addColumn<int>("skipped");
    // 400 digits are beyond the largest double, about 1.8e308, so the number overflows although
    // each character is a valid digit.
    const QByteArray huge(400, '9');
    // Cue 2 has a letter O in its end stamp and cue 4 has a second fraction, hence 2 skipped. C
    // moves up to position 1, right behind A.
    QTest::newRow("srt letter O, two fractions")
        << "a.srt"
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:O4,000\nB\n\n"
                      "3\n00:00:05,000 --> 00:00:06,000\nC\n\n4\n00:00:07,000 --> 00:00:08,000,5\nD\n")
        << SubtitleCues{cue(1, 2, "A"), cue(5, 6, "C", {}, 1)} << 2;
    QTest::newRow("srt overflowing hour")
        << "a.srt"
        << "1\n" + huge + ":00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n"
        << SubtitleCues{cue(3, 4, "B")} << 1;
    QTest::newRow("vtt with identifiers")
        << "a.vtt"
        << QByteArray("WEBVTT\n\n1\n00:01.000 --> 00:02.000\nA\n\n2\n00:03.000 --> 00:04.0.0\nB\n\n"
                      "3\n00:05.000 --> 00:06.000\nC\n")
        << SubtitleCues{cue(1, 2, "A"), cue(5, 6, "C", {}, 1)} << 1;
    QTest::newRow("ass overflowing start and end, no cue without a time")
        << "a.ass"
        << "[Events]\nDialogue: 0," + huge +
               ":00:01.00,0:00:02.00,Default,,0,0,0,,Lost\n"
               "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Kept\n"
               "Dialogue: 0,0:00:05.00,0:00:06." +
               huge + ",Default,,0,0,0,,Lost too\n"
        << SubtitleCues{cue(3, 4, "Kept")} << 2;
    // Unlike in SubRip, any arrow line inside WebVTT text ends the cue above it. "x --> y" starts
    // a cue whose stamps do not read, so B is lost with it and counted once, while A and C remain.
    QTest::newRow("vtt arrow in the text begins a cue that does not read")
        << "a.vtt"
        << QByteArray("WEBVTT\n\n00:01.000 --> 00:02.000\nA\nx --> y\nB\n\n00:03.000 --> 00:04.000\nC\n")
        << SubtitleCues{cue(1, 2, "A"), cue(3, 4, "C", {}, 1)} << 1;
    QTest::newRow("blocks and notes without a time line are not counted")
        << "a.vtt" << QByteArray("WEBVTT\n\nNOTE a remark\n\nstray\nlines\n\n00:01.000 --> 00:02.000\nA\n")
        << SubtitleCues{cue(1, 2, "A")} << 0;
}

void TestSubtitleParser::malformed_cues_are_skipped_and_counted()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(SubtitleCues, cues);
    QFETCH(int, skipped);
    QTemporaryDir dir;
    // Starting from -1 shows that the parser writes the count even when it is 0. The count is
    // filled in by the call inside the first comparison, so that has to come before the second.
    int counted = -1;
    QCOMPARE(describe(parse_subtitle(write_file(dir, name, content), "en", nullptr, &counted)),
             describe(cues));
    QCOMPARE(counted, skipped);
}

void TestSubtitleParser::file_without_a_readable_cue_fails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // The message names the first stamp that failed, "xx:00", not the later "00:00:0x,000". The
    // third cue has good times but is empty after cleaning, so it does not save the file.
    QTest::newRow("srt") << "a.srt"
                         << QByteArray("1\nxx:00 --> 00:00:04,000\nB\n\n2\n00:00:05,000 --> 00:00:0x,000\nC\n"
                                       "\n3\n00:00:07,000 --> 00:00:08,000\n<i></i>\n")
                         << "字幕时间格式错误：xx:00";
    QTest::newRow("vtt") << "a.vtt" << QByteArray("WEBVTT\n\n00:01.000 --> 00:02.0.0\nA\n")
                         << "字幕时间格式错误：00:02.0.0";
    QTest::newRow("ass") << "a.ass"
                         << "[Events]\nDialogue: 0,0:00:01.00," + QByteArray(400, '9') +
                                ":00:02.00,Default,,0,0,0,,A\n"
                         << "字幕时间格式错误：" + QString(400, QLatin1Char('9')) + ":00:02.00";
}

void TestSubtitleParser::file_without_a_readable_cue_fails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = write_file(dir, name, content);
    // If nothing is thrown the string stays empty and the comparison fails, so a missing exception
    // cannot pass unnoticed.
    QString error;
    try {
        parse_subtitle(path);
    } catch (const AppError &e) {
        error = e.message();
    }
    QCOMPARE(error, message);
}

void TestSubtitleParser::bilingual_file_by_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<SubtitleCues>("cues");
    // The line with notes has no letters of either language and is kept for both. "OK 好的" counts
    // as Chinese despite its Latin letters, so English loses the third cue and "Just English"
    // moves from position 3 to 2.
    QTest::newRow("english") << "en"
                             << SubtitleCues{cue(1, 2, "Hello there."), cue(3, 4, "♪ ♪", {}, 1),
                                             cue(7, 8, "Just English", {}, 2)};
    QTest::newRow("chinese") << "zh"
                             << SubtitleCues{cue(1, 2, "你好。"), cue(3, 4, "♪ ♪", {}, 1),
                                             cue(5, 6, "OK 好的", {}, 2)};
    // With no language given nothing is filtered, but flattening still joins the two lines of the
    // first cue with a space.
    QTest::newRow("both, flattened") << ""
                                     << SubtitleCues{cue(1, 2, "Hello there. 你好。"),
                                                     cue(3, 4, "♪ ♪", {}, 1), cue(5, 6, "OK 好的", {}, 2),
                                                     cue(7, 8, "Just English", {}, 3)};
    QTest::newRow("unknown language keeps everything")
        << "fr"
        << SubtitleCues{cue(1, 2, "Hello there. 你好。"), cue(3, 4, "♪ ♪", {}, 1),
                        cue(5, 6, "OK 好的", {}, 2), cue(7, 8, "Just English", {}, 3)};
}

void TestSubtitleParser::bilingual_file_by_language()
{
    QFETCH(QString, lang);
    QFETCH(SubtitleCues, cues);
    QTemporaryDir dir;
    const QString path = write_file(dir, QStringLiteral("film.srt"), BILINGUAL);
    QCOMPARE(describe(parse_subtitle(path, lang)), describe(cues));
}

void TestSubtitleParser::filter_falls_back_to_the_whole_list()
{
    // The only Chinese here is in a translation, which the filter does not look at. No text
    // matches "zh", so the whole list comes back instead of an empty one.
    const SubtitleCues english = numbered({cue(1, 2, "One", "一"), cue(3, 4, "Two\nlines")});
    QCOMPARE(describe(filter_cues_by_lang(english, QStringLiteral("zh"))), describe(english));
    // Translations survive the filter; the text keeps its line breaks until flattening.
    const SubtitleCues mixed = numbered({cue(1, 2, "一"), cue(3, 4, "Two\n二\nlines", "t")});
    QCOMPARE(describe(filter_cues_by_lang(mixed, QStringLiteral("en"))),
             describe({cue(3, 4, "Two\nlines", "t")}));
}

// Each content describes the same cue, A from 1 to 2 s, so one expected value serves all rows. The
// ASS content has no arrow, so only the ASS reader can find a cue in it.
void TestSubtitleParser::reader_follows_extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    const QByteArray vtt("WEBVTT\n\nid\n00:01.000 --> 00:02.000\nA\n");
    const QByteArray ass("[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n");
    const QByteArray srt("1\n00:00:01,000 --> 00:00:02,000\nA\n");
    QTest::newRow("vtt upper case") << "x.VTT" << vtt;
    QTest::newRow("ass") << "x.ass" << ass;
    QTest::newRow("ssa") << "x.Ssa" << ass;
    QTest::newRow("srt") << "x.srt" << srt;
    QTest::newRow("unknown extension reads as subrip") << "x.txt" << srt;
    QTest::newRow("no extension reads as subrip") << "subtitles" << srt;
}

void TestSubtitleParser::reader_follows_extension()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QCOMPARE(describe(parse_subtitle(write_file(dir, name, content))), describe({cue(1, 2, "A")}));
}

void TestSubtitleParser::cues_come_back_in_start_order()
{
    // Signs grouped after the dialogue, as typesetters often leave them.
    QTemporaryDir dir;
    // "third" and "fourth" both start at 5 s, and "fourth" ends sooner. Keeping them in file order
    // means sorting by start alone, with a stable sort.
    const QString path = write_file(dir, QStringLiteral("x.ass"),
                                    "[Events]\n"
                                    "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,first\n"
                                    "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,third\n"
                                    "Dialogue: 0,0:00:03.00,0:00:04.00,Sign,,0,0,0,,second\n"
                                    "Dialogue: 0,0:00:05.00,0:00:05.50,Sign,,0,0,0,,fourth\n");
    const SubtitleCues cues = parse_subtitle(path);
    QCOMPARE(describe(cues), describe(numbered({cue(1, 2, "first"), cue(3, 4, "second"), cue(5, 6, "third"),
                                                cue(5, 5.5, "fourth")})));
    // The result is dereferenced without a check. The comparison above has already returned from
    // the test if the cue from 3 to 4 s is not there.
    QCOMPARE(find_current(cues, 3.5)->text, QStringLiteral("second"));
}

void TestSubtitleParser::one_read_finishes_like_parse_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"bilingual.srt", "bilingual_big5.srt", "bilingual_gbk.srt", "bilingual_trad.srt",
                             "bilingual_utf16be_bom.srt", "bilingual_utf16le.srt",
                             "bilingual_utf16le_bom.srt", "bilingual_utf8_bom.srt", "broken_time.srt"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSubtitleParser::one_read_finishes_like_parse()
{
    QFETCH(QString, name);
    // CORVANE_TEST_DATA has to be a string literal set by the build, because it is joined to the
    // neighbouring literal at compile time.
    const QString path = QStringLiteral(CORVANE_TEST_DATA "/subtitles/") + name;
    // Finished one after the other from the same read, as the window does for both languages.
    const RawSubtitle raw = read_subtitle_cues(path);
    // The raw read is const and shared by the three passes, so finishing for one language must
    // leave it fit for the next. The empty string stands for both languages.
    for (const QString &lang : {QStringLiteral("en"), QStringLiteral("zh"), QString()}) {
        QString encoding;
        int skipped = -1;
        const SubtitleCues parsed = parse_subtitle(path, lang, &encoding, &skipped);
        QCOMPARE(describe(finish_subtitle_cues(raw, lang)), describe(parsed));
        QCOMPARE(raw.encoding, encoding);
        QCOMPARE(raw.skipped, skipped);
    }
}

// This main creates a QCoreApplication, so the tests run without a display. The moc include after
// it is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSubtitleParser)
#include "test_subtitle_parser.moc"
