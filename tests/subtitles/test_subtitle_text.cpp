/*
 * Pins the text helpers behind subtitle parsing with tables of input and expected result: reading
 * SRT and ASS time stamps, stripping markup, joining lines and guessing a line's language. Each
 * _data slot fills the rows for the slot of the same name, which QtTest runs once per row. The two
 * stamp readers differ on input that does not fit: the SRT one fails, the ASS one gives 0. Both
 * fail when the digits overflow.
 */
#include "subtitles/subtitle_text.h"
#include "utils/app_error.h"

#include <QtTest>

class TestSubtitleText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void srt_stamps_data();
    void srt_stamps();
    void bad_srt_stamps_fail_data();
    void bad_srt_stamps_fail();
    void ass_stamps_data();
    void ass_stamps();
    void overflowing_ass_stamps_fail_data();
    void overflowing_ass_stamps_fail();
    void cleaning_data();
    void cleaning();
    void flattening_data();
    void flattening();
    void line_language_data();
    void line_language();
};

void TestSubtitleText::srt_stamps_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<double>("seconds");
    // Comma and full stop are equal, and missing leading parts count as zero: 1 × 60 + 2.5 = 62.5
    // with or without hours.
    QTest::newRow("comma") << "00:01:02,500" << 62.5;
    QTest::newRow("dot") << "00:01:02.500" << 62.5;
    QTest::newRow("minutes and seconds") << "01:02.500" << 62.5;
    QTest::newRow("seconds only") << "5" << 5.0;
    // The digits after the separator are a whole number of milliseconds, not a decimal fraction:
    // ",5" adds 0.005 s, not half a second.
    QTest::newRow("fraction counts as milliseconds") << "01:02,5" << 62.005;
    QTest::newRow("blanks around") << "  01:00:00,001 " << 3600.001;
    QTest::newRow("no fraction") << "1:00:00" << 3600.0;
    // Hours have no upper limit of two digits: 100 × 3600 = 360000.
    QTest::newRow("hours past 99") << "100:00:00,000" << 360000.0;
    // All digits differ in weight, so a swapped or dropped one shows: 12 × 3600 + 34 × 60 + 56.789
    // = 45296.789.
    QTest::newRow("every digit counts") << "12:34:56,789" << 45296.789;
    QTest::newRow("every digit counts, full stop") << "23:59:59.999" << 86399.999;
}

void TestSubtitleText::srt_stamps()
{
    QFETCH(QString, stamp);
    QFETCH(double, seconds);
    QCOMPARE(_to_seconds(stamp), seconds);
    // The optional form must agree with the throwing one. No row expects -1, so an empty result
    // cannot pass for a right one.
    QCOMPARE(read_stamp(stamp).value_or(-1.0), seconds);
}

void TestSubtitleText::bad_srt_stamps_fail_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::newRow("two fraction separators") << "00:01:02,500.1";
    QTest::newRow("letters") << "00:aa:02,500";
    // The letter O in place of a zero keeps the length and the separators of a normal stamp, so a
    // reader that checks only the shape would let it through.
    QTest::newRow("one letter in the usual shape") << "00:01:0O,500";
    QTest::newRow("empty part") << "00::02,500";
    QTest::newRow("empty fraction") << "00:01:02,";
    QTest::newRow("four clock parts") << "1:00:01:02,500";
    // Text that number parsers commonly accept as a value, yet no time can be infinite.
    QTest::newRow("not finite") << "inf";
    // Here 1e308 is still a finite double, but times 3600 it passes the limit of about 1.8e308, so
    // the total has to be checked and not just the parts.
    QTest::newRow("overflowing") << "1e308:00:00";
    QTest::newRow("empty") << "";
}

void TestSubtitleText::bad_srt_stamps_fail()
{
    QFETCH(QString, stamp);
    QVERIFY_THROWS_EXCEPTION(AppError, _to_seconds(stamp));
    // Tests whether a value is present, not its size: a stamp read as 0 s would still count as
    // read and fail this line.
    QVERIFY(!read_stamp(stamp));
}

void TestSubtitleText::ass_stamps_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<double>("seconds");
    // Two fraction digits are hundredths and three are thousandths, so .50 and .500 both add half
    // a second.
    QTest::newRow("centiseconds") << "0:01:02.50" << 62.5;
    QTest::newRow("milliseconds") << "0:01:02.500" << 62.5;
    // A single digit is not taken as tenths: .5 adds 0.005 s, as in the SRT reader.
    QTest::newRow("one digit counts as milliseconds") << "0:01:02.5" << 62.005;
    QTest::newRow("colon before the fraction") << "1:00:00:25" << 3600.25;
    QTest::newRow("comma before the fraction") << " 0:00:01,10 " << 1.1;
    // The pattern is tied to the start of the stamp but not to its end; compare the row with a
    // leading x, which gives 0.
    QTest::newRow("trailing text ignored") << "0:00:01.00xyz" << 1.0;
    // A fraction is required here, unlike in SRT. Without one the stamp does not match and gives
    // 0, not 62, and no exception.
    QTest::newRow("no fraction") << "0:01:02" << 0.0;
    QTest::newRow("not starting with digits") << "x0:01:02.50" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestSubtitleText::ass_stamps()
{
    QFETCH(QString, stamp);
    QFETCH(double, seconds);
    QCOMPARE(_to_seconds_ass(stamp), seconds);
}

void TestSubtitleText::overflowing_ass_stamps_fail_data()
{
    // Digit runs the pattern accepts but that read as infinity.
    QTest::addColumn<QString>("stamp");
    // 400 digits are well past the largest double, which has 309 before the point. The stamp still
    // fits the pattern, so it must fail and not give the 0 of a stamp that does not match.
    const QString huge(400, QLatin1Char('9'));
    QTest::newRow("hours") << huge + ":00:01.00";
    QTest::newRow("seconds") << "0:00:" + huge + ".00";
    QTest::newRow("fraction") << "0:00:01." + huge;
}

void TestSubtitleText::overflowing_ass_stamps_fail()
{
    QFETCH(QString, stamp);
    QVERIFY_THROWS_EXCEPTION(AppError, _to_seconds_ass(stamp));
}

void TestSubtitleText::cleaning_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("clean");
    QTest::newRow("ass override codes") << "{\\an8}{\\i1}Up here{\\i0}"
                                        << "Up here";
    // Taking out the braces leaves two blanks between a and b, so blanks have to be collapsed
    // after the markup is removed.
    QTest::newRow("braces in any format") << "a {note} b"
                                          << "a b";
    QTest::newRow("karaoke stamps") << "<00:00:01.200>Never <00:00:01.700>mind"
                                    << "Never mind";
    QTest::newRow("vtt class and voice") << "<v Bob><c.colorE5E5E5>Hi</c></v>"
                                         << "Hi";
    // Tag names match in any case and attributes go with the tag.
    QTest::newRow("font and styles any case") << "<FONT color=\"#fff\"><I>Bold</I></FONT> <b>move</b>"
                                              << "Bold move";
    QTest::newRow("ruby") << "<ruby>漢<rt>kan</rt></ruby>"
                          << "漢kan";
    // The tag is removed like the others, with no blank or line break put in its place, so the
    // words on both sides run together.
    QTest::newRow("br leaves nothing") << "one<br/>two"
                                       << "onetwo";
    // The whole name has to match: bold begins with b but is not the b tag.
    QTest::newRow("other tags stay") << "<span>x</span> <bold>y</bold>"
                                     << "<span>x</span> <bold>y</bold>";
    // Without a closing bracket there is no tag to remove, so the rest of the line survives; the
    // complete tag before it still goes.
    QTest::newRow("tag never closed stays") << "<i>a <b no end"
                                            << "a <b no end";
    // An underscore counts as part of the name, so this is a tag called i_x and not i followed by
    // something else.
    QTest::newRow("underscore continues a name") << "<i_x>a"
                                                 << "<i_x>a";
    // A tag may span lines, so tags have to go before the text is split into lines.
    QTest::newRow("tag across a line break") << "<font\ncolor=red>x</font>"
                                             << "x";
    // A karaoke stamp has three fraction digits; a fourth makes it ordinary text.
    QTest::newRow("karaoke stamp with four fraction digits stays") << "<00:00:01.2000>x"
                                                                   << "<00:00:01.2000>x";
    // Fixes the order of two steps: removing the stamp first leaves <i>x, and the tag step then
    // leaves x. The other way round, the new tag would stay in the text.
    QTest::newRow("stamp then tag") << "<<00:00:01.200>i>x"
                                    << "x";
    QTest::newRow("comparison is not a tag") << "1 < 2 and 3 > 2"
                                             << "1 < 2 and 3 > 2";
    QTest::newRow("carriage returns split lines") << "a\rb"
                                                  << "a\nb";
    // Tabs and the ideographic space count as blanks, and lines that hold nothing else disappear,
    // so four lines become two.
    QTest::newRow("blanks collapse per line") << "  a \t  b  \n\n   \n c\u3000 d "
                                              << "a b\nc d";
    // Markup with no words between comes out empty, not as a leftover line break.
    QTest::newRow("only tags") << "<i></i>{\\pos(1,2)}"
                               << "";
    // Text that is clean already comes back as it is; a single flaw anywhere must not.
    QTest::newRow("clean already") << "I know.\nYou do?"
                                   << "I know.\nYou do?";
    // This row and those after it take the clean text and spoil it in one place, so a shortcut for
    // clean text that overlooks one kind of flaw fails on its own row.
    QTest::newRow("blank before a break") << "I know. \nYou do?"
                                          << "I know.\nYou do?";
    QTest::newRow("blank after a break") << "I know.\n You do?"
                                         << "I know.\nYou do?";
    QTest::newRow("empty line between") << "I know.\n\nYou do?"
                                        << "I know.\nYou do?";
    QTest::newRow("break at the start") << "\nYou do?"
                                        << "You do?";
    QTest::newRow("break at the end") << "You do?\n"
                                      << "You do?";
    QTest::newRow("blank at the end") << "You do? "
                                      << "You do?";
    QTest::newRow("two blanks") << "You  do?"
                                << "You do?";
    QTest::newRow("no-break space") << "You\u00a0do?"
                                    << "You do?";
    QTest::newRow("tab") << "You\tdo?"
                         << "You do?";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSubtitleText::cleaning()
{
    QFETCH(QString, raw);
    QFETCH(QString, clean);
    // Compares the whole string, so text that must survive is checked as strictly as markup that
    // must go.
    QCOMPARE(_clean_text(raw), clean);
}

void TestSubtitleText::flattening_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("flat");
    QTest::newRow("one line") << "You do?"
                              << "You do?";
    // Unlike cleaning, which keeps line breaks, flattening turns them into a single blank.
    QTest::newRow("two lines") << "I know.\nYou do?"
                               << "I know. You do?";
    QTest::newRow("blank at the start") << " You do?"
                                        << "You do?";
    QTest::newRow("blank at the end") << "You do? "
                                      << "You do?";
    QTest::newRow("two blanks") << "You  do?"
                                << "You do?";
    // The ideographic space becomes an ordinary one even when it stands alone, so this is more
    // than collapsing runs.
    QTest::newRow("ideographic space") << "你\u3000好"
                                       << "你 好";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSubtitleText::flattening()
{
    QFETCH(QString, text);
    QFETCH(QString, flat);
    QCOMPARE(flatten_text(text), flat);
}

void TestSubtitleText::line_language_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("lang");
    QTest::newRow("english") << "Hello there."
                             << "en";
    QTest::newRow("chinese") << "你好。"
                             << "zh";
    // An equal count, two of each, goes to Chinese, so a short Latin word inside a Chinese line
    // does not turn it English.
    QTest::newRow("two letters two cjk") << "OK 好的"
                                         << "zh";
    // Five letters against one ideograph is English: a single ideograph does not decide the line.
    QTest::newRow("five letters one cjk") << "Hello 你"
                                          << "en";
    // This row and the next lie outside the main block of ideographs, so a check of that block
    // alone would miss them.
    QTest::newRow("extension a") << "\u3400\u3401"
                                 << "zh";
    QTest::newRow("compatibility ideographs") << "\uF900"
                                              << "zh";
    // Letters outside plain a to z count for neither side. With nothing counted the result is an
    // empty string, not a default language.
    QTest::newRow("accented letters are not latin") << "çé"
                                                    << "";
    QTest::newRow("music notes") << "♪ ♪"
                                 << "";
    QTest::newRow("digits and punctuation") << "1, 2... ？"
                                            << "";
    // A line of kana alone is left without a language and so is not taken for Chinese.
    QTest::newRow("kana is not cjk") << "こんにちは"
                                     << "";
}

void TestSubtitleText::line_language()
{
    QFETCH(QString, line);
    QFETCH(QString, lang);
    QCOMPARE(_line_lang(line), lang);
}

QTEST_GUILESS_MAIN(TestSubtitleText)
#include "test_subtitle_text.moc"
