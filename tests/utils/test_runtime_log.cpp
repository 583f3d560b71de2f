#include "fakes/log_test_main.h"
#include "fakes/temp_home.h"
#include "player/core/vlc_backend.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>
#include <QtTest>

#include <vlc/vlc.h>

#include <cstdio>
#include <unistd.h>

namespace {

QStringList log_lines(const QString &path)
{
    flush_runtime_log();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The records without their time stamps ("[INFO] text").
QStringList log_bodies(const QString &path)
{
    QStringList bodies;
    for (const QString &line : log_lines(path))
        bodies << line.mid(int(qstrlen("2026-01-02 03:04:05,678 ")));
    return bodies;
}

qint64 file_size(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

// Standard streams are captured by the log under test, so QtTest's own report is kept away
// from them until the end.
class TestRuntimeLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void records_both_streams_in_format();
    void blank_writes_are_dropped_and_secrets_masked();
    void partial_line_is_recorded_after_a_pause();
    void setup_again_truncates();
    void delete_discards_and_is_repeatable();
    void repeated_records_are_folded_data();
    void repeated_records_are_folded();
    void oversized_log_keeps_one_old_generation_data();
    void oversized_log_keeps_one_old_generation();
    void vlc_messages_keep_their_level_data();
    void vlc_messages_keep_their_level();
    void cleanupTestCase() { restore_standard_streams(); }

private:
    TempHome home_;
};

void TestRuntimeLog::records_both_streams_in_format()
{
    const QString path = setup_runtime_log();
    QCOMPARE(path, home_.data("logs/runtime.log"));
    QCOMPARE(get_runtime_log_path(), std::optional<QString>(path));
    std::printf("  hello 世界  \n");
    std::fflush(stdout);
    std::fprintf(stderr, "broken thing\n");
    const char raw[] = "from write(2)\n";
    QCOMPARE(::write(2, raw, sizeof raw - 1), ssize_t(sizeof raw - 1));   // C libraries write like this
    qWarning("qt says %d", 42);
    log_info(QStringLiteral("[Test] info line"));

    const QStringList lines = log_lines(path);
    const QRegularExpression format(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[(INFO|ERROR)\\] \\S.*$"));
    for (const QString &line : lines)
        QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
    auto has = [&](const QString &tail) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(tail); });
    };
    QVERIFY(has(QStringLiteral("[INFO] hello 世界")));
    QVERIFY(has(QStringLiteral("[ERROR] broken thing")));
    QVERIFY(has(QStringLiteral("[ERROR] from write(2)")));
    QVERIFY(has(QStringLiteral("[ERROR] [Qt] qt says 42")));
    QVERIFY(has(QStringLiteral("[INFO] [Test] info line")));
}

void TestRuntimeLog::blank_writes_are_dropped_and_secrets_masked()
{
    const QString path = setup_runtime_log();
    std::printf("\n   \n\t\n");
    std::printf("GET /api?appid=123&token=abc done\n");
    std::fflush(stdout);
    const QStringList lines = log_lines(path);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(QStringLiteral("[INFO] GET /api?appid=***&token=*** done")));
}

void TestRuntimeLog::partial_line_is_recorded_after_a_pause()
{
    const QString path = setup_runtime_log();
    std::fprintf(stderr, "no newline yet");
    QTRY_COMPARE_WITH_TIMEOUT(log_lines(path).size(), 1, 2000);
    QVERIFY(log_lines(path)[0].endsWith(QStringLiteral("[ERROR] no newline yet")));
}

void TestRuntimeLog::setup_again_truncates()
{
    const QString path = setup_runtime_log();
    std::printf("first\n");
    std::fflush(stdout);
    QCOMPARE(log_lines(path).size(), 1);
    setup_runtime_log();
    QVERIFY(log_lines(path).isEmpty());
}

void TestRuntimeLog::delete_discards_and_is_repeatable()
{
    const QString path = setup_runtime_log();
    delete_runtime_log();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(get_runtime_log_path(), std::optional<QString>());
    std::printf("into the void\n");   // must not fail or recreate the file
    std::fflush(stdout);
    delete_runtime_log();
    QVERIFY(!QFile::exists(path));
    // A later set-up captures again.
    setup_runtime_log();
    std::printf("back\n");
    std::fflush(stdout);
    QCOMPARE(log_lines(path).size(), 1);
    delete_runtime_log();
}

void TestRuntimeLog::repeated_records_are_folded_data()
{
    // Lines printed to standard output in this order ("<flush>" flushes the log there).
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("recorded");
    const QString twice = QStringLiteral("[INFO] 上一条重复 2 次");
    const QString once = QStringLiteral("[INFO] 上一条重复 1 次");
    QTest::newRow("three alike, then another")
        << QStringList{"audio failed", "audio failed", "audio failed", "playing"}
        << QStringList{"[INFO] audio failed", twice, "[INFO] playing"};
    QTest::newRow("fold still pending at flush")
        << QStringList{"retry", "retry", "retry"} << QStringList{"[INFO] retry", twice};
    QTest::newRow("alternating lines are not folded")
        << QStringList{"a", "b", "a"} << QStringList{"[INFO] a", "[INFO] b", "[INFO] a"};
    QTest::newRow("alike once masked and trimmed")
        << QStringList{"GET ?token=abc", "  GET ?token=xyz  ", "done"}
        << QStringList{"[INFO] GET ?token=***", once, "[INFO] done"};
    QTest::newRow("after a flush the line is written again")
        << QStringList{"tick", "tick", "<flush>", "tick", "tick"}
        << QStringList{"[INFO] tick", once, "[INFO] tick", once};
    QTest::newRow("blank lines do not break a run")
        << QStringList{"x", "", "x", "y"} << QStringList{"[INFO] x", once, "[INFO] y"};
}

void TestRuntimeLog::repeated_records_are_folded()
{
    QFETCH(QStringList, printed);
    QFETCH(QStringList, recorded);
    const QString path = setup_runtime_log();
    for (const QString &line : printed) {
        if (line == QLatin1String("<flush>"))
            flush_runtime_log();
        else
            std::printf("%s\n", line.toUtf8().constData());
    }
    QCOMPARE(log_bodies(path), recorded);
}

void TestRuntimeLog::oversized_log_keeps_one_old_generation_data()
{
    QTest::addColumn<int>("lines");
    // Each record is about 40 bytes, so a 400-byte log holds about ten.
    QTest::newRow("under the limit") << 5;
    QTest::newRow("one move") << 15;
    QTest::newRow("several moves") << 60;
}

void TestRuntimeLog::oversized_log_keeps_one_old_generation()
{
    QFETCH(int, lines);
    constexpr qint64 limit = 400;
    const QString path = setup_runtime_log();
    const QString old = path + QStringLiteral(".1");
    set_runtime_log_limit(limit);
    QStringList printed;
    for (int i = 0; i < lines; ++i) {
        printed << QStringLiteral("[INFO] line %1").arg(i, 3, 10, QLatin1Char('0'));
        std::printf("line %03d\n", i);
    }
    const QStringList current = log_bodies(path);
    const QStringList older = QFile::exists(old) ? log_bodies(old) : QStringList();
    set_runtime_log_limit(0);

    QVERIFY(file_size(path) <= limit);
    QVERIFY(file_size(old) <= limit);
    QCOMPARE(QFile::exists(old), lines * 40 > limit);
    // The kept records are the newest ones, in order, without a gap between generations.
    const QStringList kept = older + current;
    QVERIFY(!current.isEmpty());
    QCOMPARE(kept, printed.mid(printed.size() - kept.size()));
    if (lines == 60)
        QVERIFY(kept.size() < 30);

    delete_runtime_log();
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(old));
}

void TestRuntimeLog::vlc_messages_keep_their_level_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("recorded"); // empty: nothing recorded
    QTest::newRow("error") << int(LIBVLC_ERROR) << QStringLiteral("[ERROR] [VLC] error: no codec");
    QTest::newRow("warning") << int(LIBVLC_WARNING) << QStringLiteral("[INFO] [VLC] warning: no codec");
    QTest::newRow("notice") << int(LIBVLC_NOTICE) << QString();
    QTest::newRow("debug") << int(LIBVLC_DEBUG) << QString();
}

void TestRuntimeLog::vlc_messages_keep_their_level()
{
    QFETCH(int, level);
    QFETCH(QString, recorded);
    const QString path = setup_runtime_log();
    record_vlc_message("VLC", level, "no codec");
    const QStringList bodies = log_bodies(path);
    QCOMPARE(bodies, recorded.isEmpty() ? QStringList() : QStringList{recorded});
}

int main(int argc, char **argv)
{
    return exec_reporting_outside_the_log<TestRuntimeLog>(argc, argv);
}
#include "test_runtime_log.moc"
