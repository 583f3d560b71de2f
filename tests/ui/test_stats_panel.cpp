#include "fakes/temp_home.h"
#include "storage/stats_store.h"
#include "ui/panels/stats_panel.h"

#include <QTableWidget>
#include <QtTest>

class TestStatsPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void time_format_data();
    void time_format();
    void cards_and_week();
};

void TestStatsPanel::time_format_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("hours") << qint64(3725) << "1h 2m";
    QTest::newRow("under a minute") << qint64(59) << "0m 59s";
    QTest::newRow("zero") << qint64(0) << "0m 0s";
}

void TestStatsPanel::time_format()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(StatsPanel::_fmt_time(seconds), text);
}

void TestStatsPanel::cards_and_week()
{
    TempHome home;
    const QDate today = QDate::currentDate();
    stats::record_video_started(QStringLiteral("a.mkv"), today.addDays(-2));
    stats::add_watch_seconds(3600, today.addDays(-2));
    stats::record_video_started(QStringLiteral("a.mkv"), today);
    stats::add_watch_seconds(125, today);
    stats::record_word_lookup(QStringLiteral("run"));
    stats::record_word_lookup(QStringLiteral("run"));
    StatsPanel panel([] { return qint64(42); });
    QCOMPARE(panel.windowTitle(), QStringLiteral("学习统计"));
    QCOMPARE(panel.card_texts(), (QStringList{"总学习时长\n1h 2m", "今日学习\n2m 5s", "已看视频\n1 部",
                                               "查词次数\n2 次", "生词总数\n42 个"}));
    QCOMPARE(panel.table()->rowCount(), 2);   // the day in between has no row
    QCOMPARE(panel.table()->item(0, 0)->text(), today.addDays(-2).toString(Qt::ISODate));
    QCOMPARE(panel.table()->item(0, 1)->text(), QStringLiteral("1h 0m"));
    QCOMPARE(panel.table()->item(1, 1)->text(), QStringLiteral("2m 5s"));
}

QTEST_MAIN(TestStatsPanel)
#include "test_stats_panel.moc"
