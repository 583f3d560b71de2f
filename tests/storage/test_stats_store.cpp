/*
 * Checks the usage statistics by writing through the store's free functions and reading the totals
 * back, each test under its own TempHome so that the counts start from zero. Dates are passed in
 * rather than taken from the clock, which makes the midnight case repeatable.
 */
#include "fakes/temp_home.h"
#include "storage/stats_store.h"

#include <QtTest>

class TestStatsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void videos_watch_time_and_midnight();
    void lookups_count_every_time();
};

void TestStatsStore::videos_watch_time_and_midnight()
{
    TempHome home;
    const QDate day(2026, 3, 1);
    QCOMPARE(stats::get_total_watch_seconds(), 0);
    stats::add_watch_seconds(5, day.addDays(-10));   // a day with no video row: a nameless row
    stats::record_video_started(QStringLiteral("Friends.S01E01.mkv"), day);
    stats::add_watch_seconds(5, day);
    stats::record_video_started(QStringLiteral("Friends.S01E01.mkv"), day);   // opened again
    stats::add_watch_seconds(5, day);
    stats::add_watch_seconds(5, day);
    stats::add_watch_seconds(5, day.addDays(1));     // past midnight
    stats::record_video_started(QStringLiteral("https://v.example/watch?v=1"), day.addDays(1));

    QCOMPARE(stats::get_unique_videos_count(), 2);   // the nameless rows are not videos
    // The 5 seconds saved before any video row existed still count: 5 + 15 + 5.
    QCOMPARE(stats::get_total_watch_seconds(), 25);
    QCOMPARE(stats::get_today_watch_seconds(day), 15);
    QCOMPARE(stats::get_today_watch_seconds(day.addDays(1)), 5);

    const auto week = stats::get_recent_watch(7, day.addDays(1));
    // The size is checked first because a failed QCOMPARE leaves the function before week[0] and
    // week[1] are read.
    QCOMPARE(week.size(), 2);   // the day ten days back is outside; days without rows absent
    QCOMPARE(week[0].date, QStringLiteral("2026-03-01"));
    QCOMPARE(week[0].seconds, 15);
    QCOMPARE(week[1].date, QStringLiteral("2026-03-02"));
    QCOMPARE(week[1].seconds, 5);
}

void TestStatsStore::lookups_count_every_time()
{
    TempHome home;
    for (int i = 0; i < 3; ++i)
        stats::record_word_lookup(QStringLiteral("serendipity"));
    stats::record_word_added(QStringLiteral("serendipity"));
    // Three lookups of one word count as three, and adding the word to the book does not make a
    // fourth.
    QCOMPARE(stats::get_word_lookups_count(), 3);
    QVERIFY(QFile::exists(home.data("stats.db")));
}

QTEST_GUILESS_MAIN(TestStatsStore)
#include "test_stats_store.moc"
