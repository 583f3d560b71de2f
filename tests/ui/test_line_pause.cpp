/*
 * Checks when LinePause stops playback at the end of a subtitle line. Each data row feeds a list
 * of media positions to one fresh LinePause and compares the indexes at which should_pause says
 * yes with the expected ones. The object carries state from tick to tick, so the order of calls
 * matters and reset() has to come between two videos.
 */
#include "ui/line_pause.h"

#include <QtTest>

using study::LinePause;

namespace line_pause_test {

SubtitleCues lines()
{
    // The second and third lines overlap: 3.5–6.0 ends while 5.5–8.0 is on screen.
    return {{0, 1.0, 3.0, QStringLiteral("One."), {}},
            {1, 3.5, 6.0, QStringLiteral("Two."), {}},
            {2, 5.5, 8.0, QStringLiteral("Three."), {}},
            {3, 10.0, 12.0, QStringLiteral("Four."), {}}};
}

} // namespace line_pause_test

class TestLinePause : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pauses_data();
    void pauses();
    void new_video_forgets_the_last_line();
};

using Ticks = QList<double>;
using Hits = QList<int>;

void TestLinePause::pauses_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<Ticks>("ticks");   // media positions, one per tick
    QTest::addColumn<Hits>("expected"); // the ticks at which it pauses

    // A pause comes at the first tick past an end: 3.1 (index 3) has passed 3.0. The tick at 6.2
    // has passed 6.0 too, but the third line stays on screen until 8.0, so the pause waits for 8.1
    // (index 7).
    QTest::newRow(
        "plays through: end of the first line, end of the later of two overlapping, end of the last")
        << 0.0 << false << Ticks{0.8, 1.8, 2.8, 3.1, 4.0, 6.2, 7.9, 8.1, 11.9, 12.2} << Hits{3, 7, 9};
    QTest::newRow("the tick after pausing and resuming does not pause again")
        << 0.0 << false << Ticks{2.9, 3.05, 3.05, 3.3} << Hits{1};
    QTest::newRow("a seek across an end is moving on, not finishing the line")
        << 0.0 << false << Ticks{2.0, 9.5, 9.8} << Hits{};
    QTest::newRow("stepping back replays the line, which pauses again")
        << 0.0 << false << Ticks{2.9, 3.1, 1.0, 2.0, 2.9, 3.05} << Hits{1, 5};
    QTest::newRow("a seek back inside the line after its end does not repeat the pause")
        << 0.0 << false << Ticks{2.9, 3.1, 3.3, 3.2, 3.4} << Hits{1};
    QTest::newRow("offset +0.5: the first line ends at 2.5 on the video")
        << 0.5 << false << Ticks{2.2, 2.4, 2.6, 2.9} << Hits{2};
    // Subtitle time is media time plus offset, so the end at 3.0 falls at 3.0 − (−1) = 4.0 on the
    // video, and 3.1 must not pause.
    QTest::newRow("offset -1: the first line ends at 4.0 on the video")
        << -1.0 << false << Ticks{2.9, 3.1, 3.9, 4.1} << Hits{3};
    QTest::newRow("single-line loop wins") << 0.0 << true << Ticks{2.8, 3.1, 2.9, 3.2} << Hits{};
    QTest::newRow("the first tick has nothing to compare with") << 0.0 << false << Ticks{3.0, 3.2} << Hits{};
    QTest::newRow("an end exactly on the tick pauses once")
        << 0.0 << false << Ticks{2.9, 3.0, 3.0, 3.1} << Hits{1};
}

void TestLinePause::pauses()
{
    QFETCH(double, offset);
    QFETCH(bool, loop);
    QFETCH(Ticks, ticks);
    QFETCH(Hits, expected);
    LinePause pause;
    Hits got;
    for (int i = 0; i < ticks.size(); ++i)
        if (pause.should_pause(line_pause_test::lines(), offset, ticks[i], loop))
            got << i;
    QCOMPARE(got, expected);
}

void TestLinePause::new_video_forgets_the_last_line()
{
    LinePause pause;
    const SubtitleCues cues = line_pause_test::lines();
    QVERIFY(!pause.should_pause(cues, 0, 2.9, false));
    QVERIFY(pause.should_pause(cues, 0, 3.1, false));
    // Without this, 2.95 would count as a step back from 3.1 within the same video.
    pause.reset();
    // The next video starts near the same place: its first tick is not playback from 3.1.
    QVERIFY(!pause.should_pause(cues, 0, 2.95, false));
    QVERIFY(pause.should_pause(cues, 0, 3.05, false));
}

QTEST_APPLESS_MAIN(TestLinePause)
#include "test_line_pause.moc"
