#include "subtitles/cue_helpers.h"
#include "subtitles/subtitle_align.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QStringList translations(const SubtitleCues &cues)
{
    QStringList out;
    for (const SubtitleCue &c : cues)
        out << c.translation;
    return out;
}

// Full scan over every Chinese cue, for tracks in which the early stop of the real walk
// cannot matter (no Chinese cue overlaps another).
QString reference_pair(const SubtitleCue &e, const SubtitleCues &zh, bool concat)
{
    QString joined;
    const SubtitleCue *best = nullptr;
    double best_overlap = 0;
    for (const SubtitleCue &z : zh) { // zh in start order
        const double overlap = std::min(e.end, z.end) - std::max(e.start, z.start);
        if (overlap <= 0)
            continue;
        if (concat && overlap >= std::min(0.3, (z.end - z.start) / 2))
            joined = join_cue_texts(joined, z.text);
        if (!concat && overlap >= best_overlap) {
            best = &z;
            best_overlap = overlap;
        }
    }
    return concat ? joined : (best ? best->text : QString());
}

} // namespace

class TestSubtitleAlign : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pairs_data();
    void pairs();
    void inputs_stay_untouched_and_result_is_stable();
    void agrees_with_full_scan();
};

void TestSubtitleAlign::pairs_data()
{
    QTest::addColumn<SubtitleCues>("en");
    QTest::addColumn<SubtitleCues>("zh");
    QTest::addColumn<bool>("concat");
    QTest::addColumn<QStringList>("expected");
    const SubtitleCues one_en{cue(1, 4, "E")};
    const SubtitleCues a_b{cue(0.5, 2, "甲"), cue(2, 4.5, "乙")};
    QTest::newRow("best: larger overlap wins") << one_en << a_b << false << QStringList{"乙"};
    QTest::newRow("joined: both in start order") << one_en << a_b << true << QStringList{"甲乙"};
    QTest::newRow("best: tie goes to the later start")
        << SubtitleCues{cue(1, 3, "E")} << SubtitleCues{cue(0, 2, "甲"), cue(2, 4, "乙")} << false
        << QStringList{"乙"};
    QTest::newRow("best: tie between equal starts keeps the later listed")
        << SubtitleCues{cue(1, 3, "E")} << SubtitleCues{cue(1, 3, "甲"), cue(1, 3, "乙")} << false
        << QStringList{"乙"};
    QTest::newRow("joined: grazing cue dropped, short inner cue kept")
        << SubtitleCues{cue(1, 3, "E")} << SubtitleCues{cue(0, 1.1, "甲"), cue(1.5, 1.7, "乙")} << true
        << QStringList{"乙"};
    QTest::newRow("touching cues never pair")
        << SubtitleCues{cue(1, 3, "E")} << SubtitleCues{cue(0, 1, "前"), cue(3, 4, "后")} << false
        << QStringList{""};
    QTest::newRow("touching cues never pair, joined")
        << SubtitleCues{cue(1, 3, "E")} << SubtitleCues{cue(0, 1, "前"), cue(3, 4, "后")} << true
        << QStringList{""};
    QTest::newRow("joined: latin after a cjk end gets no blank")
        << SubtitleCues{cue(0, 6, "E")} << SubtitleCues{cue(0, 2, "他说"), cue(2, 4, "OK"), cue(4, 6, "then")}
        << true << QStringList{"他说OK then"};
    QTest::newRow("chinese track out of order is sorted first")
        << SubtitleCues{cue(0, 2, "A"), cue(2, 4, "B"), cue(4, 6, "C")}
        << SubtitleCues{cue(4, 6, "丙"), cue(0, 2, "甲"), cue(2, 4, "乙")} << false
        << QStringList{"甲", "乙", "丙"};
    QTest::newRow("one chinese cue spanning two english cues")
        << SubtitleCues{cue(0, 2, "A"), cue(2, 4, "B"), cue(5, 6, "C")} << SubtitleCues{cue(0.5, 3.5, "长句")}
        << false << QStringList{"长句", "长句", ""};
    QTest::newRow("empty chinese track") << SubtitleCues{cue(0, 1, "A", "旧"), cue(1, 2, "B")}
                                         << SubtitleCues{} << false << QStringList{"", ""};
    QTest::newRow("empty english track") << SubtitleCues{} << a_b << true << QStringList{};
}

void TestSubtitleAlign::pairs()
{
    QFETCH(SubtitleCues, en);
    QFETCH(SubtitleCues, zh);
    QFETCH(bool, concat);
    QFETCH(QStringList, expected);
    QCOMPARE(translations(align_subtitles(numbered(en), numbered(zh), concat)), expected);
}

void TestSubtitleAlign::inputs_stay_untouched_and_result_is_stable()
{
    const SubtitleCues en = numbered({cue(0, 2, "One.", "旧的"), cue(2, 4, "Two."), cue(7, 9, "Three.")});
    const SubtitleCues zh = numbered({cue(2.1, 3.9, "二。"), cue(0, 1.9, "一。")});
    const QString en_before = describe(en), zh_before = describe(zh);
    for (const bool concat : {false, true}) {
        const SubtitleCues aligned = align_subtitles(en, zh, concat);
        QCOMPARE(describe(en), en_before);
        QCOMPARE(describe(zh), zh_before);
        SubtitleCues expected = en;
        expected[0].translation = QStringLiteral("一。");
        expected[1].translation = QStringLiteral("二。");
        expected[2].translation.clear(); // an old translation does not survive
        QCOMPARE(describe(aligned), describe(expected));
        QCOMPARE(describe(align_subtitles(aligned, zh, concat)), describe(aligned));
    }
}

void TestSubtitleAlign::agrees_with_full_scan()
{
    // Random tracks of the kind real files have: the English and Chinese cutting differ,
    // with gaps, touching cues and occasional equal overlaps. Exercises the binary search
    // bounds and the early stop against a scan of the whole Chinese track.
    QRandomGenerator rng(7);
    for (int round = 0; round < 30; ++round) {
        const auto track = [&rng](const QString &prefix, int n) {
            SubtitleCues cues;
            double t = 0;
            for (int i = 0; i < n; ++i) {
                t += rng.bounded(4) == 0 ? 0.0 : double(rng.bounded(20)) / 10.0; // touching or a gap
                const double end = t + 0.1 + double(rng.bounded(40)) / 10.0;
                cues.append(cue(t, end, prefix + QString::number(i), {}, i));
                t = end;
            }
            return cues;
        };
        const SubtitleCues en = track(QStringLiteral("e"), 300);
        const SubtitleCues zh = track(QStringLiteral("中"), 300);
        for (const bool concat : {false, true}) {
            const SubtitleCues aligned = align_subtitles(en, zh, concat);
            QCOMPARE(aligned.size(), en.size());
            for (qsizetype i = 0; i < en.size(); ++i)
                QCOMPARE(aligned[i].translation, reference_pair(en[i], zh, concat));
        }
    }
}

QTEST_GUILESS_MAIN(TestSubtitleAlign)
#include "test_subtitle_align.moc"
