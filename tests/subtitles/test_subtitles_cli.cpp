/*
 * Runs the subs command with real files and checks what a script would see: exit code, JSON on
 * standard output and messages on standard error. Tests go through run_cli, then read the output
 * as JSON or compare it byte for byte with what nlohmann::json prints for the same cues. The sync
 * test goes furthest: it makes a video and a late GBK file, has the command write a corrected
 * copy, and parses that copy with a second run. Failures must leave standard output empty.
 */
#include "fakes/cli_runner.h"
#include "fakes/speech_media.h"
#include "fakes/test_support.h"
#include "subtitles/subtitle_align.h"
#include "subtitles/subtitle_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <optional>

#include <QtTest>

namespace {

// out stays raw bytes because the output is compared byte for byte; err is decoded so that Chinese
// messages can be searched. The code starts at -1, which no test expects.
struct Run {
    int code = -1;
    QByteArray out;
    QString err;
};

Run run_cli(const QStringList &args)
{
    const CliRun r = cli(QStringList{QStringLiteral("subs")} + args);
    return {r.code, r.out, QString::fromUtf8(r.err)};
}

// Output that is not JSON gives an empty object, so a broken run shows up as a failed comparison
// in the test and not as a crash.
QJsonObject json(const Run &r) { return QJsonDocument::fromJson(r.out).object(); }

// Gives an empty path when the file cannot be opened or is not written in full. Empty bytes are
// fine: zero written equals zero wanted, and the file exists for the rows without cues.
QString write_subtitle_file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// What the JSON library prints for the same cues: the output every script has read so far.
QByteArray library_dump(const QString &encoding, const SubtitleCues &cues, std::optional<int> skipped)
{
    // The ordered type keeps keys in the order they are added; the library's default object would
    // sort them, and the bytes would no longer match.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SubtitleCue &c : cues) {
        list.push_back({{"index", c.index},
                        {"start", c.start},
                        {"end", c.end},
                        {"text", c.text.toStdString()},
                        {"translation", c.translation.toStdString()}});
    }
    nlohmann::ordered_json out = {{"encoding", encoding.toStdString()}};
    // Left out altogether when there is no count, as for align, and otherwise placed between
    // encoding and cues, since insertion order is print order.
    if (skipped)
        out["skipped"] = *skipped;
    out["cues"] = std::move(list);
    // Indent of two, UTF-8 left as it is and not escaped, invalid bytes replaced instead of
    // throwing, and one line break at the end. Changing any of these changes the expected bytes.
    return QByteArray::fromStdString(
               out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
           + '\n';
}

} // namespace

class TestSubtitlesCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_prints_cues_and_encoding();
    void align_pairs_two_files();
    void merge_joins_fragments();
    void output_matches_the_json_library_data();
    void output_matches_the_json_library();
    void parse_skips_broken_cues();
    void sync_finds_shift_and_writes_copy_in_kind();
    void failures_data();
    void failures();
};

void TestSubtitlesCli::parse_prints_cues_and_encoding()
{
    const Run r = run_cli({QStringLiteral("parse"), subtitle_fixture(QStringLiteral("bilingual_gbk.srt")),
                           QStringLiteral("--lang"), QStringLiteral("zh")});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json(r);
    // QJsonObject returns its keys sorted, so this checks which keys exist and not their order in
    // the output; output_matches_the_json_library covers the order.
    QCOMPARE(o.keys(), (QStringList{"cues", "encoding", "skipped"}));
    QCOMPARE(o[QLatin1String("skipped")].toInt(), 0);
    // A GBK file is reported as GB18030, the larger encoding that contains it.
    QCOMPARE(o[QLatin1String("encoding")].toString(), QStringLiteral("GB18030"));
    const QJsonArray cues = o[QLatin1String("cues")].toArray();
    QCOMPARE(cues.size(), 4);
    const QJsonObject first = cues[0].toObject();
    QCOMPARE(first[QLatin1String("index")].toInt(), 0);
    QCOMPARE(first[QLatin1String("start")].toDouble(), 1.0);
    QCOMPARE(first[QLatin1String("end")].toDouble(), 3.5);
    // --lang zh puts the Chinese line of a bilingual cue in text, and the translation stays empty.
    QCOMPARE(first[QLatin1String("text")].toString(), QStringLiteral("我们明天早上去海边看日出吧。"));
    QCOMPARE(first[QLatin1String("translation")].toString(), QString());
    // Looks at the raw bytes, because decoding the JSON would turn escapes into the same
    // characters and hide the difference.
    QVERIFY(r.out.contains("我们")); // raw UTF-8, not \u escapes
}

void TestSubtitlesCli::align_pairs_two_files()
{
    // Both ways of joining must give the same four pairs for these files: the first file supplies
    // text and the second the translation, although the two are in different encodings.
    for (const bool concat : {false, true}) {
        QStringList args{QStringLiteral("align"), subtitle_fixture(QStringLiteral("bilingual_utf8_bom.srt")),
                         subtitle_fixture(QStringLiteral("bilingual_big5.srt"))};
        if (concat)
            args << QStringLiteral("--concat");
        const Run r = run_cli(args);
        QCOMPARE(r.code, 0);
        const QJsonArray cues = json(r)[QLatin1String("cues")].toArray();
        QCOMPARE(cues.size(), 4);
        QCOMPARE(cues[1].toObject()[QLatin1String("text")].toString(),
                 QStringLiteral("The forecast says it will rain."));
        QCOMPARE(cues[1].toObject()[QLatin1String("translation")].toString(),
                 QStringLiteral("天氣預報說會下雨。"));
        QCOMPARE(cues[3].toObject()[QLatin1String("translation")].toString(), QStringLiteral("……"));
    }
}

void TestSubtitlesCli::merge_joins_fragments()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("captions.vtt"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first two cues make one sentence across a gap of half a second and are joined. The third
    // starts at 3.0 with no gap at all but stays apart, because the sentence before it has ended.
    f.write("WEBVTT\n\n00:00.000 --> 00:01.000\nI think\n\n00:01.500 --> 00:03.000\nwe should go.\n\n"
            "00:03.000 --> 00:04.000\nNow.\n");
    // Closed before the command runs, so that the buffered bytes are on disk when it opens the
    // file.
    f.close();
    const Run r = run_cli({QStringLiteral("merge"), path});
    QCOMPARE(r.code, 0);
    const QJsonArray cues = json(r)[QLatin1String("cues")].toArray();
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues[0].toObject()[QLatin1String("text")].toString(), QStringLiteral("I think we should go."));
    // The joined cue keeps the end of its last part, and the cue after it is numbered again: the
    // third cue of the file has index 1.
    QCOMPARE(cues[0].toObject()[QLatin1String("end")].toDouble(), 3.0);
    QCOMPARE(cues[1].toObject()[QLatin1String("index")].toInt(), 1);
}

// Quotes, backslashes, control characters, DEL, four-byte UTF-8, times whose shortest form
// needs care (0.1, 0.0, six digits before the point), a skipped cue, and no cues at all.
void TestSubtitlesCli::output_matches_the_json_library_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    // A hex escape takes in all hex digits that follow it, so text beginning with 0 to 9 or a to f
    // must not come right after one; start a new literal there. The first cue uses CRLF and the
    // rest LF, and the letter O in the fourth cue's stamp makes it the skipped one.
    const QByteArray tricky =
        "1\r\n00:00:00,100 --> 00:00:00,200\r\nSay \"hi\" \\ back\tslash \x01 ctl \x7f del\r\n\r\n"
        "2\n00:59:59,999 --> 99:59:59,999\n\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 "
        "\xc3\xa9moji\x0c\n\n"
        "3\n00:00:00,000 --> 00:00:01,000\n<b>x</b>\x1f{\\an8}y\n\n"
        "4\n00:00:0O,000 --> 00:00:02,000\nbroken\n";
    // These two cues overlap the first two of the other file in time, 0.15 to 0.9 s against 0.1 to
    // 0.2 s and both last cues up to 99:59:59,999, so align has text to put side by side.
    const QByteArray chinese =
        "1\n00:00:00,150 --> 00:00:00,900\n\xe2\x80\x9c\xe4\xbd\xa0\xe5\xa5\xbd\xe2\x80\x9d\\N\n\n"
        "2\n00:59:59,900 --> 99:59:59,999\n\xe5\x86\x8d\xe8\xa7\x81\t\x02\n";
    QTest::newRow("parse") << "parse" << tricky << QByteArray();
    // An empty file is a success with an empty list, unlike a file whose stamps cannot be read,
    // which fails with code 1.
    QTest::newRow("parse, no cues") << "parse" << QByteArray() << QByteArray();
    QTest::newRow("merge") << "merge" << tricky << QByteArray();
    QTest::newRow("align") << "align" << tricky << chinese;
    QTest::newRow("align, no cues") << "align" << QByteArray() << chinese;
}

void TestSubtitlesCli::output_matches_the_json_library()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QTemporaryDir dir;
    const QString a = write_subtitle_file(dir, QStringLiteral("a.srt"), first);
    // Written for all rows but passed to the command only for align.
    const QString b = write_subtitle_file(dir, QStringLiteral("b.srt"), second);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QString encoding;
    int skipped = 0;
    QByteArray expected;
    QStringList args{action, a};
    if (action == QLatin1String("align")) {
        args << b;
        // The encoding printed for align is that of the first file, so the second is parsed
        // without asking for it.
        const SubtitleCues en = parse_subtitle(a, QStringLiteral("en"), &encoding);
        const SubtitleCues zh = parse_subtitle(b, QStringLiteral("zh"));
        expected = library_dump(encoding, align_subtitles(en, zh, false), std::nullopt);
    } else {
        // The expected cues come from the same parser functions called directly. This test
        // therefore checks how the command prints and chains them, not whether the parsing is
        // right.
        SubtitleCues cues = parse_subtitle(a, QString(), &encoding, &skipped);
        if (action == QLatin1String("merge"))
            cues = merge_sentence_fragments(cues);
        expected = library_dump(encoding, cues, skipped);
    }
    const Run r = run_cli(args);
    QCOMPARE(r.code, 0);
    // A comparison of bytes: key order, indentation, number format and the final line break all
    // count.
    QCOMPARE(r.out, expected);
}

void TestSubtitlesCli::parse_skips_broken_cues()
{
    const Run r = run_cli({QStringLiteral("parse"), subtitle_fixture(QStringLiteral("broken_time.srt"))});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json(r);
    // One bad cue does not fail the run: the good one is printed, the count goes into the JSON,
    // and the message goes to standard error, where it cannot disturb the JSON.
    QCOMPARE(o[QLatin1String("skipped")].toInt(), 1);
    const QJsonArray cues = o[QLatin1String("cues")].toArray();
    QCOMPARE(cues.size(), 1);
    QCOMPARE(cues[0].toObject()[QLatin1String("text")].toString(), QStringLiteral("Fine"));
    QVERIFY2(r.err.contains(
                 QStringLiteral("[Subtitle] broken_time.srt: 1 cue(s) with malformed time stamps skipped")),
             qPrintable(r.err));
}

// A Chinese release in GBK, three seconds late against its video: the copy --write saves is
// in step, in GBK still, with the same lines.
void TestSubtitlesCli::sync_finds_shift_and_writes_copy_in_kind()
{
    QTemporaryDir dir;
    const speech_media::Track track = speech_media::make_track(75, 7);
    const QString video = dir.filePath(QStringLiteral("film.mkv"));
    QVERIFY(speech_media::write_video(video, track));
    SubtitleCues late = track.cues;
    for (SubtitleCue &c : late) {
        c.start += 3.0;
        c.end += 3.0;
        // The Chinese prefix is what makes the encoding matter: plain ASCII has the same bytes in
        // GBK and UTF-8, so without it the check for GB18030 would prove nothing. It also gives
        // each cue a second line.
        c.text = QStringLiteral("第%1句\n").arg(c.index + 1) + c.text;
    }
    const QString utf8 = dir.filePath(QStringLiteral("utf8.srt"));
    QFile f(utf8);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(speech_media::srt_text(late).toUtf8());
    f.close();
    const QString gbk = dir.filePath(QStringLiteral("late.srt"));
    QProcess iconv;
    // iconv writes its result to standard output, so that is sent to the file; this must be set
    // before start.
    iconv.setStandardOutputFile(gbk);
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QStringLiteral("GBK"), utf8});
    QVERIFY(iconv.waitForFinished() && iconv.exitCode() == 0);

    const QString fixed = dir.filePath(QStringLiteral("fixed.srt"));
    const Run r = run_cli({QStringLiteral("sync"), video, gbk, QStringLiteral("--write"), fixed});
    QCOMPARE(r.code, 0);
    const QJsonObject o = json(r);
    QCOMPARE(o.keys(), (QStringList{"confidence", "offset", "scale"}));
    // The correction has the opposite sign to the delay: video = file + offset, so cues 3 s late
    // need -3, and adding 3 to the result should give about 0.
    QVERIFY2(std::abs(o[QLatin1String("offset")].toDouble() + 3.0) <= 0.1, r.out.constData());
    // A pure shift must leave the speed alone, so the scale is expected to be 1 and not merely
    // close to it, as a fitted value might be.
    QCOMPARE(o[QLatin1String("scale")].toDouble(), 1.0);
    QVERIFY2(o[QLatin1String("confidence")].toDouble() >= 0.3, r.out.constData());

    const Run parsed = run_cli({QStringLiteral("parse"), fixed});
    QCOMPARE(json(parsed)[QLatin1String("encoding")].toString(), QStringLiteral("GB18030"));
    const QJsonArray cues = json(parsed)[QLatin1String("cues")].toArray();
    // Compared before the loop, which uses one index for both lists.
    QCOMPARE(cues.size(), track.cues.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const QJsonObject c = cues[i].toObject();
        // Compared with the track's own times, not the late ones, so a copy saved without the
        // correction would be off by 3 s and fail.
        QVERIFY(std::abs(c[QLatin1String("start")].toDouble() - track.cues[i].start) <= 0.1);
        // The line break put after the prefix comes back as a blank, because parsing joins the
        // lines of a cue. The number matches because index counts from 0.
        QCOMPARE(c[QLatin1String("text")].toString(),
                 QStringLiteral("第%1句 ").arg(i + 1) + track.cues[i].text);
    }
}

void TestSubtitlesCli::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString srt = subtitle_fixture(QStringLiteral("bilingual.srt"));
    // Code 2 means the command line itself was wrong, code 1 that the work failed; scripts can
    // tell the two apart.
    QTest::newRow("no action") << QStringList{} << 2 << "subs 需要";
    QTest::newRow("unknown action") << QStringList{"split", srt} << 2 << "未知的 subs 操作";
    QTest::newRow("parse without file") << QStringList{"parse"} << 2 << "需要一个字幕文件";
    QTest::newRow("bad language") << QStringList{"parse", srt, "--lang", "fr"} << 2 << "--lang";
    QTest::newRow("unknown option") << QStringList{"parse", srt, "--fast"} << 2 << "未知选项";
    QTest::newRow("align with one file") << QStringList{"align", srt} << 2 << "两个字幕文件";
    QTest::newRow("sync without video") << QStringList{"sync", srt} << 2 << "视频文件和字幕文件";
    // The missing value must be noticed before any sound is read: the same two files without
    // --write fail in extraction with code 1 in the next row.
    QTest::newRow("sync --write without file") << QStringList{"sync", srt, srt, "--write"} << 2 << "--write";
    // A subtitle file stands in for the video, so the arguments are valid and the failure comes
    // from extraction.
    QTest::newRow("sync, video without sound") << QStringList{"sync", srt, srt} << 1 << "提取音频失败";
    QTest::newRow("missing file") << QStringList{"parse", "/nonexistent/a.srt"} << 1 << "无法打开字幕文件";
    // Here the run fails and names the bad stamp, whereas a file with at least one readable cue
    // succeeds and counts the others as skipped.
    QTest::newRow("no readable time stamp") << QStringList{"parse", subtitle_fixture("unreadable_times.srt")}
                                            << 1 << "字幕时间格式错误：00:00:0O,000";
}

void TestSubtitlesCli::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Run r = run_cli(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Nothing may be printed before the failure, or a script reading standard output could take
    // part of a result for a whole one.
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestSubtitlesCli)
#include "test_subtitles_cli.moc"
