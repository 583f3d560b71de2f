#include "ui/pronunciation/pronunciation_report.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace pronunciation_report;

class TestPronunciationReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bar_values_data();
    void bar_values();
    void colours_data();
    void colours();
    void reports_data();
    void reports();
    void sentence_links();
    void coloured_sentence();
    void word_details_data();
    void word_details();
};

void TestPronunciationReport::bar_values_data()
{
    QTest::addColumn<double>("score");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("bar");
    QTest::newRow("five-point ×20") << 4.2 << 5.0 << 84;
    QTest::newRow("truncated, not rounded") << 79.99 << 100.0 << 79;
    QTest::newRow("above the top") << 5.5 << 5.0 << 100;
    QTest::newRow("below zero") << -3.0 << 100.0 << 0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 100.0 << 0;
}

void TestPronunciationReport::bar_values()
{
    QFETCH(double, score);
    QFETCH(double, scale);
    QFETCH(int, bar);
    QCOMPARE(bar_value(score, scale), bar);
}

void TestPronunciationReport::colours_data()
{
    QTest::addColumn<double>("score");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("dp");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("colour");
    QTest::newRow("79.99 yellow") << 79.99 << 100.0 << "0" << false << "#ffeb3b";
    QTest::newRow("80 green") << 80.0 << 100.0 << "0" << false << "#4caf50";
    QTest::newRow("49.9 red") << 49.9 << 100.0 << "0" << false << "#f44336";
    QTest::newRow("3.9 of five yellow") << 3.9 << 5.0 << "0" << false << "#ffeb3b";
    QTest::newRow("4.0 of five green") << 4.0 << 5.0 << "0" << false << "#4caf50";
    QTest::newRow("1.99 of five red") << 1.99 << 5.0 << "0" << false << "#f44336";
    QTest::newRow("omitted is grey whatever its score") << 95.0 << 100.0 << "16" << false << "#9e9e9e";
    QTest::newRow("missing is grey") << 95.0 << 100.0 << "0" << true << "#9e9e9e";
}

void TestPronunciationReport::colours()
{
    QFETCH(double, score);
    QFETCH(double, scale);
    QFETCH(QString, dp);
    QFETCH(bool, missing);
    QFETCH(QString, colour);
    WordAssessment w;
    w.word = "world";
    w.score = score;
    w.dp_message = dp;
    w.missing = missing;
    QCOMPARE(word_colour(w, scale), colour);
}

void TestPronunciationReport::reports_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("recognizer");
    QTest::addColumn<QStringList>("expected_lines");
    QTest::newRow("five-point service")
        << "xfyun"
        << "hello world"
        << ""
        << QStringList{"识别文本：hello world", "引擎：讯飞在线评测", "声韵：3.5", "总分：4.2（百分制 84）"};
    QTest::newRow("service without a transcript")
        << "aliyun"
        << ""
        << ""
        << QStringList{"识别文本：（阿里云在线评测不返回完整识别文本）", "引擎：阿里云在线评测", "总分：84"};
    QTest::newRow("phoneme engine") << "wav2vec2"
                                    << ""
                                    << ""
                                    << QStringList{"识别音素：HH AH L", "参考音素：HH AH L OW", "总分：84"};
    // It hears phonemes: the reference sentence is no recognised text, and no Whisper ran.
    QTest::newRow("built-in phoneme engine")
        << "builtin_phoneme"
        << ""
        << "" << QStringList{"识别音素：HH AH L", "参考音素：HH AH L OW", "引擎：本地内置音素", "总分：84"};
    QTest::newRow("alignment engine")
        << "gop"
        << "hello world"
        << "" << QStringList{"对齐文本：hello world", "引擎：本地逐音素对齐评分", "总分：84"};
    QTest::newRow("local engine names its recogniser")
        << "local"
        << "hello world"
        << "内置识别"
        << QStringList{"识别文本：hello world", "引擎：本地 内置识别 + CMU", "准确度：84.0", "总分：84"};
    QTest::newRow("local engine, Whisper heard it") << "local"
                                                    << "hello world"
                                                    << "Whisper" << QStringList{"引擎：本地 Whisper + CMU"};
    QTest::newRow("local engine, recogniser not said") << "local"
                                                       << "hello world"
                                                       << "" << QStringList{"引擎：本地识别 + CMU"};
}

void TestPronunciationReport::reports()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(QString, recognizer);
    QFETCH(QStringList, expected_lines);
    AssessmentResult r;
    r.source = source;
    r.text = text;
    const bool five = source == "xfyun";
    r.pronunciation = five ? 4.2 : 84.0;
    r.accuracy = five ? 4.0 : 84.0;
    r.rhythm = 3.5;
    r.detail = {{"hypothesis_phonemes", "HH AH L"}, {"reference_phonemes", "HH AH L OW"}};
    if (!recognizer.isEmpty())
        r.detail.insert("recognizer", recognizer);
    const QStringList lines = report_text(r, "CMU").split('\n');
    for (const QString &line : expected_lines)
        QVERIFY2(lines.contains(line), qPrintable(lines.join(" | ")));
    // Only an engine that heard words has a recognised-text line; only Whisper names Whisper.
    const bool heard_words = source != "wav2vec2" && source != "builtin_phoneme" && source != "gop";
    QCOMPARE(lines.filter(QRegularExpression("^识别文本：")).size(), heard_words ? 1 : 0);
    QCOMPARE(lines.join('\n').contains("Whisper"), recognizer == "Whisper");
    // The four extra scores belong to the five-point service only.
    QCOMPARE(lines.contains("声韵：3.5"), five);
}

void TestPronunciationReport::sentence_links()
{
    const QString html = sentence_html("Don't <b>stop</b>, 2 go!");
    QVERIFY(html.contains("href=\"word:Don't\""));
    QVERIFY(html.contains("href=\"word:stop\""));
    QVERIFY(html.contains("href=\"word:2\""));
    QVERIFY(html.contains("&lt;"));
    QVERIFY(!html.contains("<b>"));
}

void TestPronunciationReport::coloured_sentence()
{
    AssessmentResult r;
    r.source = "local";
    QVERIFY(coloured_sentence_html(r).isEmpty()); // no word list at all
    r.word_details =
        QList<WordAssessment>{{"hello", 100, "0", false, {}, {}}, {"<world>", 0, "16", true, {}, {}}};
    const QString html = coloured_sentence_html(r);
    QVERIFY(html.contains("color:#4caf50\">hello<"));
    QVERIFY(html.contains("color:#9e9e9e\">&lt;world&gt;<"));
    QVERIFY(html.contains("detail:1"));
}

void TestPronunciationReport::word_details_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("read as written") << "ð ɪ s"
                                     << "ð ɪ s"
                                     << QStringList{"this", "得分：84", "标准音素：/ð ɪ s/",
                                                    "你的发音：/ð ɪ s/"};
    QTest::newRow("two sounds changed")
        << "ð ɪ s"
        << "d ɪ z" << QStringList{"this",           "得分：84",      "标准音素：/ð ɪ s/", "你的发音：/d ɪ z/",
                                  "/ð/ 读成了 /d/", "/s/ 读成了 /z/"};
    // Sequences out of step (a phone dropped) cannot be paired sound by sound.
    QTest::newRow("different lengths")
        << "ð ɪ s"
        << "ð ɪ" << QStringList{"this", "得分：84", "标准音素：/ð ɪ s/", "你的发音：/ð ɪ/"};
    QTest::newRow("no phonemes") << ""
                                 << "" << QStringList{"this", "得分：84"};
}

void TestPronunciationReport::word_details()
{
    QFETCH(QString, expected);
    QFETCH(QString, heard);
    QFETCH(QStringList, lines);
    WordAssessment w;
    w.word = "this";
    w.score = 84;
    w.expected_phonemes = expected;
    w.heard_phonemes = heard;
    QCOMPARE(word_detail_text(w, 100).split('\n'), lines);
}

QTEST_APPLESS_MAIN(TestPronunciationReport)
#include "test_pronunciation_report.moc"
