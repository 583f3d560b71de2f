/*
 * Checks the time rules behind the review schedule: how a moment is written as a text stamp, which
 * stamps can be read back, when a word is due and how far a rating pushes it. The zone is fixed
 * before the other tests run, because stamps without a zone are local time. The reading test is
 * driven by a table in which an invalid QDateTime stands for a refused stamp.
 */
#include "storage/vocab_schedule.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace vocab;

class TestVocabSchedule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void stamps_written();
    void stamps_read_data();
    void stamps_read();
    void waits_follow_the_wall_clock_across_a_clock_change();
    void stage_to_proficiency();
};

void TestVocabSchedule::initTestCase()
{
    // A zone with a daylight-saving change, so wall-clock arithmetic is tested where it matters.
    qputenv("TZ", "Europe/Berlin");
    // Setting TZ alone may not reach a C library that has already loaded its zone data; tzset
    // makes it read the variable again.
    tzset();
}

void TestVocabSchedule::stamps_written()
{
    const QDate d(2026, 3, 1);
    QCOMPARE(to_stamp(QDateTime(d, QTime(8, 5, 9))), QStringLiteral("2026-03-01T08:05:09"));
    // The fraction appears only when the milliseconds are not zero, and then with six digits.
    QCOMPARE(to_stamp(QDateTime(d, QTime(8, 5, 9, 250))), QStringLiteral("2026-03-01T08:05:09.250000"));
    // Padding keeps the width fixed: year 987 becomes 0987 and 7 ms becomes .007000, not .7.
    QCOMPARE(to_stamp(QDateTime(QDate(987, 1, 2), QTime(0, 0, 0, 7))),
             QStringLiteral("0987-01-02T00:00:00.007000"));
    // Written stamps read back as the same moment.
    const QDateTime t(d, QTime(23, 59, 59, 999));
    QCOMPARE(parse_stamp(to_stamp(t)), std::optional<QDateTime>(t));
}

void TestVocabSchedule::stamps_read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: refused
    const QDate d(2026, 3, 1);
    QTest::newRow("no fraction") << "2026-03-01T08:30:00" << QDateTime(d, QTime(8, 30));
    // QTime holds whole milliseconds, so the last three digits are dropped: .123456 reads as 123
    // ms.
    QTest::newRow("six digits") << "2026-03-01T08:30:00.123456" << QDateTime(d, QTime(8, 30, 0, 123));
    QTest::newRow("one digit") << "2026-03-01T08:30:00.5" << QDateTime(d, QTime(8, 30, 0, 500));
    QTest::newRow("blank separator") << "2026-03-01 08:30:00" << QDateTime(d, QTime(8, 30));
    QTest::newRow("minutes only") << "2026-03-01T08:30" << QDateTime(d, QTime(8, 30));
    QTest::newRow("bare date") << "2026-03-01" << QDateTime(d, QTime(0, 0));
    QTest::newRow("surrounding blanks") << " 2026-03-01T08:30:00\n" << QDateTime(d, QTime(8, 30));
    QTest::newRow("utc zone") << "2026-03-01T08:30:00Z" << QDateTime(d, QTime(8, 30), Qt::UTC).toLocalTime();
    // 08:30 at +08:00 is 00:30 UTC; the expected value is that moment in local time.
    QTest::newRow("offset zone") << "2026-03-01T08:30:00+08:00"
                                 << QDateTime(d, QTime(0, 30), Qt::UTC).toLocalTime();
    QTest::newRow("hour only") << "2026-03-01T08" << QDateTime(d, QTime(8, 0));
    // A negative offset is added back: 08:30 plus 1:30 is 10:00 UTC.
    QTest::newRow("offset without colon")
        << "2026-03-01T08:30:00-0130" << QDateTime(d, QTime(10, 0), Qt::UTC).toLocalTime();
    QTest::newRow("garbage") << "next week" << QDateTime();
    QTest::newRow("trailing text") << "2026-03-01T08:30:00 later" << QDateTime();
    QTest::newRow("point without digits") << "2026-03-01T08:30:00." << QDateTime();
    QTest::newRow("one-digit hour") << "2026-03-01T8:30:00" << QDateTime();
    QTest::newRow("short month") << "2026-3-01" << QDateTime();
    QTest::newRow("non-ASCII digits") << QStringLiteral("٢٠٢٦-03-01") << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("no such day") << "2026-02-30T08:00:00" << QDateTime();
    QTest::newRow("hour 24") << "2026-03-01T24:00:00" << QDateTime();
    // Six fraction digits are the limit; a seventh refuses the whole stamp instead of being cut
    // off.
    QTest::newRow("seven fraction digits") << "2026-03-01T08:30:00.1234567" << QDateTime();
    QTest::newRow("number") << "1772353800" << QDateTime();
}

void TestVocabSchedule::stamps_read()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> got = parse_stamp(text);
    if (!expected.isValid()) {
        QVERIFY(!got);
        // The year 2000 lies before the dates in the table, so "due" here can only come from the
        // stamp being unreadable.
        QVERIFY(is_due(text, QDateTime(QDate(2000, 1, 1), QTime(0, 0)))); // unreadable means due
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got, expected);
    QVERIFY(is_due(text, expected));
    // A word becomes due exactly at its stamp; one millisecond earlier is still too early.
    QVERIFY(!is_due(text, expected.addMSecs(-1)));
}

void TestVocabSchedule::waits_follow_the_wall_clock_across_a_clock_change()
{
    // Clocks in Berlin jump from 02:00 to 03:00 on 29 March 2026: a word rated at noon the day
    // before is due at noon, 23 real hours later, as the book always scheduled it.
    const QDateTime before(QDate(2026, 3, 28), QTime(12, 0));
    QCOMPARE(before.offsetFromUtc(), 3600); // the zone is in effect
    const LadderStep step = ladder_step(0, Rating::Known, before);
    QVERIFY(step.next_review);
    // Adding 24 real hours would give 13:00 instead, since the clock skips an hour in between.
    QCOMPARE(to_stamp(*step.next_review), QStringLiteral("2026-03-29T12:00:00"));
    QVERIFY(is_due(QStringLiteral("2026-03-29T12:00:00"), QDateTime(QDate(2026, 3, 29), QTime(12, 0))));
    QVERIFY(!is_due(QStringLiteral("2026-03-29T12:00:00"), QDateTime(QDate(2026, 3, 29), QTime(11, 59, 59))));
}

void TestVocabSchedule::stage_to_proficiency()
{
    // Stages 0 to 2 give 0, stages 3 to 6 give 1, stages 7 and 8 give 2.
    const int expected[] = {0, 0, 0, 1, 1, 1, 1, 2, 2};
    for (int stage = 0; stage < 9; ++stage)
        QCOMPARE(_stage_to_proficiency(stage), expected[stage]);
    // A stage below the ladder counts as its bottom.
    QCOMPARE(_stage_to_proficiency(-1), 0);
}

QTEST_GUILESS_MAIN(TestVocabSchedule)
#include "test_vocab_schedule.moc"
