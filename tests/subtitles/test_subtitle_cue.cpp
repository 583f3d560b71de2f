#include "subtitles/cue_helpers.h"
#include "subtitles/subtitle_cue.h"

#include <QRandomGenerator>
#include <QtTest>

class TestSubtitleCue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void join_texts_data();
    void join_texts();
    void sentence_end_data();
    void sentence_end();
    void merge_data();
    void merge();
    void merge_leaves_input_alone();
    void find_current_at_data();
    void find_current_at();
    void find_current_matches_linear_scan();
};

void TestSubtitleCue::join_texts_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("joined");
    QTest::newRow("latin") << "hello"
                           << "world"
                           << "hello world";
    QTest::newRow("cjk then latin") << "你好"
                                    << "world"
                                    << "你好world";
    QTest::newRow("latin then cjk") << "OK"
                                    << "好的"
                                    << "OK好的";
    QTest::newRow("cjk pair") << "你好"
                              << "世界"
                              << "你好世界";
    QTest::newRow("fullwidth punctuation is not cjk") << "好。"
                                                      << "Next"
                                                      << "好。 Next";
    QTest::newRow("empty first") << ""
                                 << "x"
                                 << "x";
    QTest::newRow("empty second") << "x"
                                  << ""
                                  << "x";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
}

void TestSubtitleCue::join_texts()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, joined);
    QCOMPARE(join_cue_texts(a, b), joined);
}

void TestSubtitleCue::sentence_end_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ends");
    QTest::newRow("full stop") << "We go." << true;
    QTest::newRow("trailing blanks") << "Wait!   " << true;
    QTest::newRow("question") << "Really?" << true;
    QTest::newRow("ellipsis char") << "So\u2026" << true;
    QTest::newRow("chinese stop") << "好的。" << true;
    QTest::newRow("chinese exclamation") << "走！" << true;
    QTest::newRow("chinese question") << "谁？" << true;
    QTest::newRow("quote after stop") << "He said \"go.\"" << true;
    QTest::newRow("closers stacked") << "(Really?!)\u201D" << true;
    QTest::newRow("corner bracket") << "「好。」" << true;
    QTest::newRow("right single quote is not a closer") << "He said \u2018go.\u2019" << false;
    QTest::newRow("comma") << "I think," << false;
    QTest::newRow("no mark") << "I think" << false;
    QTest::newRow("mark inside") << "Mr. Smith" << false;
    QTest::newRow("only closer") << "\"" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSubtitleCue::sentence_end()
{
    QFETCH(QString, text);
    QFETCH(bool, ends);
    QCOMPARE(is_sentence_end(text), ends);
}

void TestSubtitleCue::merge_data()
{
    QTest::addColumn<SubtitleCues>("input");
    QTest::addColumn<SubtitleCues>("merged");
    QTest::newRow("fragments join into a sentence")
        << SubtitleCues{cue(0, 1, "I think", "我觉得"), cue(1.5, 3, "we should go.", "我们该走了。")}
        << SubtitleCues{cue(0, 3, "I think we should go.", "我觉得我们该走了。")};
    QTest::newRow("gap of exactly max_gap still joins")
        << SubtitleCues{cue(0, 1, "a"), cue(2, 3, "b")} << SubtitleCues{cue(0, 3, "a b")};
    QTest::newRow("longer gap does not") << SubtitleCues{cue(0, 1, "a"), cue(2.01, 3, "b")}
                                         << SubtitleCues{cue(0, 1, "a"), cue(2.01, 3, "b", {}, 1)};
    QTest::newRow("joined length of exactly max_duration still joins")
        << SubtitleCues{cue(0, 5, "a"), cue(5, 10, "b")} << SubtitleCues{cue(0, 10, "a b")};
    QTest::newRow("duration cap stops endless unpunctuated captions")
        << SubtitleCues{cue(0, 4, "a"), cue(4, 8, "b"), cue(8, 12, "c"), cue(12, 14, "d")}
        << SubtitleCues{cue(0, 8, "a b"), cue(8, 14, "c d", {}, 1)};
    QTest::newRow("sentence end is never joined")
        << SubtitleCues{cue(0, 1, "Wait!"), cue(1, 2, "what")}
        << SubtitleCues{cue(0, 1, "Wait!"), cue(1, 2, "what", {}, 1)};
    QTest::newRow("quoted sentence end") << SubtitleCues{cue(0, 1, "\"Go.\""), cue(1, 2, "now")}
                                         << SubtitleCues{cue(0, 1, "\"Go.\""), cue(1, 2, "now", {}, 1)};
    QTest::newRow("overlapping pieces join and keep the later end")
        << SubtitleCues{cue(0, 3, "rolling"), cue(2, 2.5, "text.")}
        << SubtitleCues{cue(0, 3, "rolling text.")};
    QTest::newRow("overlap with the next sentence is clamped")
        << SubtitleCues{cue(0, 2.5, "One."), cue(2, 4, "Two.")}
        << SubtitleCues{cue(0, 2, "One."), cue(2, 4, "Two.", {}, 1)};
    QTest::newRow("sliver folds forward and moves the start back")
        << SubtitleCues{cue(0, 2, "One."), cue(2, 2.1, "Uh.", "呃。"), cue(2.1, 4, "Two.", "二。")}
        << SubtitleCues{cue(0, 2, "One."), cue(2, 4, "Uh. Two.", "呃。二。", 1)};
    QTest::newRow("sliver made by clamping folds too")
        << SubtitleCues{cue(0, 2, "One."), cue(1.9, 3, "Two.")}
        << SubtitleCues{cue(0, 1.9, "One."), cue(1.9, 3, "Two.", {}, 1)};
    QTest::newRow("clamped below zero length folds")
        << SubtitleCues{cue(1, 3, "One."), cue(0.5, 4, "Two.")} << SubtitleCues{cue(0.5, 4, "One. Two.")};
    QTest::newRow("last cue stays however short")
        << SubtitleCues{cue(0, 2, "One."), cue(2, 2.05, "Hm.")}
        << SubtitleCues{cue(0, 2, "One."), cue(2, 2.05, "Hm.", {}, 1)};
    QTest::newRow("chinese captions join without blanks")
        << SubtitleCues{cue(0, 1, "我们"), cue(1, 2, "走吧。")} << SubtitleCues{cue(0, 2, "我们走吧。")};
    QTest::newRow("empty") << SubtitleCues{} << SubtitleCues{};
}

void TestSubtitleCue::merge()
{
    QFETCH(SubtitleCues, input);
    QFETCH(SubtitleCues, merged);
    QCOMPARE(describe(merge_sentence_fragments(numbered(input))), describe(merged));
}

void TestSubtitleCue::merge_leaves_input_alone()
{
    const SubtitleCues input =
        numbered({cue(0, 1, "so", "所以"), cue(1, 1.1, "uh"), cue(1.05, 3, "we go."), cue(3, 5, "Next.")});
    const SubtitleCues before = input;
    const SubtitleCues merged = merge_sentence_fragments(input);
    QCOMPARE(describe(input), describe(before));
    QCOMPARE(describe(merged), describe({cue(0, 3, "so uh we go.", "所以"), cue(3, 5, "Next.", {}, 1)}));
    // Custom limits.
    QCOMPARE(merge_sentence_fragments(input, 1.05, 1.0).size(), 3);
}

void TestSubtitleCue::find_current_at_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");
    // 0: 1-3, 1: 3-5, 2: 4.5-6 (overlaps 1), gap, 3: 8-9
    QTest::newRow("before the first") << 0.5 << -1;
    QTest::newRow("at a start") << 1.0 << 0;
    QTest::newRow("inside") << 2.0 << 0;
    QTest::newRow("at an end the next cue takes over") << 3.0 << 1;
    QTest::newRow("overlap: earlier cue wins") << 4.7 << 1;
    QTest::newRow("after the earlier of two ends") << 5.0 << 2;
    QTest::newRow("at the end before a gap") << 6.0 << -1;
    QTest::newRow("in a gap") << 7.0 << -1;
    QTest::newRow("just before the last end") << 8.999 << 3;
    QTest::newRow("at the last end") << 9.0 << -1;
    QTest::newRow("far after") << 1e9 << -1;
}

void TestSubtitleCue::find_current_at()
{
    QFETCH(double, time);
    QFETCH(int, index);
    const SubtitleCues cues = numbered({cue(1, 3, "a"), cue(3, 5, "b"), cue(4.5, 6, "c"), cue(8, 9, "d")});
    const std::optional<SubtitleCue> found = find_current(cues, time);
    QCOMPARE(found ? found->index : -1, index);
    QCOMPARE(find_current_position(cues, time), qsizetype(index));
    QVERIFY(!find_current({}, time));
}

void TestSubtitleCue::find_current_matches_linear_scan()
{
    // Ordered lists with gaps, touching cues, zero-length cues and overlapping (not nested)
    // cues: the binary search must agree with "first cue in the list that covers the time".
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 50; ++round) {
        SubtitleCues cues;
        double t = rng.bounded(3.0);
        double prev_end = 0;
        for (int i = 0; i < 200; ++i) {
            const int kind = int(rng.bounded(4));
            double start = kind == 0 ? prev_end : t;
            if (kind == 3 && i > 0)
                start = std::max(cues.back().start, prev_end - rng.bounded(0.5)); // overlap
            double end = start + (rng.bounded(10) == 0 ? 0.0 : 0.2 + rng.bounded(3.0));
            if (kind == 3)
                end = std::max(end, prev_end); // overlapping, not nested
            cues.append(cue(start, end, QString::number(i), {}, i));
            prev_end = end;
            t = end + rng.bounded(2.0);
        }
        for (int q = 0; q < 400; ++q) {
            const SubtitleCue &probe = cues[qsizetype(rng.bounded(cues.size()))];
            const double candidates[] = {probe.start, probe.end, probe.start - 0.001, probe.end - 0.001,
                                         rng.bounded(prev_end + 2.0)};
            for (const double time : candidates) {
                int expected = -1;
                for (const SubtitleCue &c : cues) {
                    if (c.start <= time && time < c.end) {
                        expected = c.index;
                        break;
                    }
                }
                const std::optional<SubtitleCue> found = find_current(cues, time);
                if ((found ? found->index : -1) != expected)
                    QFAIL(qPrintable(QStringLiteral("time %1: got %2, expected %3")
                                         .arg(time, 0, 'g', 12)
                                         .arg(found ? found->index : -1)
                                         .arg(expected)));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestSubtitleCue)
#include "test_subtitle_cue.moc"
