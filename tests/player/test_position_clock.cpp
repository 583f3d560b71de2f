#include "player/core/position_clock.h"

#include <QtTest>

class TestPositionClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runs_between_reports();
    void paused_reports_the_player();
    void seek_waits_for_a_changed_report();
    void unknown_time_passes_through();
};

void TestPositionClock::runs_between_reports()
{
    PositionClock c;
    QCOMPARE(c.update(10000, true, 1.0, 0.0), 10.0);
    QCOMPARE(c.update(10000, true, 1.0, 0.12), 10.12);   // the report has not moved yet
    QCOMPARE(c.update(10000, true, 2.0, 0.15), 10.3);    // at double speed
    // A new report re-anchors; one slightly behind the estimate does not step back, and
    // time goes on from the report once it has caught up.
    QCOMPARE(c.update(10250, true, 1.0, 0.30), 10.3);
    QCOMPARE(c.update(10250, true, 1.0, 0.40), 10.35);
    // A stalled stream: the estimate stops a second past the last report.
    QCOMPARE(c.update(10250, true, 1.0, 5.0), 11.25);
}

void TestPositionClock::paused_reports_the_player()
{
    PositionClock c;
    c.update(5000, true, 1.0, 0.0);
    QCOMPARE(c.update(5300, false, 1.0, 2.0), 5.3);
    QCOMPARE(c.update(5300, false, 1.0, 9.0), 5.3);
}

void TestPositionClock::seek_waits_for_a_changed_report()
{
    PositionClock c;
    c.update(60000, true, 1.0, 0.0);
    c.jumped_to(10.0, 0.1);
    QCOMPARE(c.update(60000, true, 1.0, 0.15), 10.05);   // the old report is ignored
    QCOMPARE(c.update(10100, true, 1.0, 0.3), 10.1);     // a backward step after a seek is real

    // A seek the player never carries out: after the grace period its report counts again.
    c.jumped_to(20.0, 1.0);
    QCOMPARE(c.update(10100, false, 1.0, 2.0), 20.0);
    QCOMPARE(c.update(10100, false, 1.0, 3.5), 10.1);
}

void TestPositionClock::unknown_time_passes_through()
{
    PositionClock c;
    QCOMPARE(c.update(-1, false, 1.0, 0.0), -0.001);
}

QTEST_GUILESS_MAIN(TestPositionClock)
#include "test_position_clock.moc"
