#include "fakes/temp_home.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>
#include <QtTest>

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

int main(int argc, char **argv)
{
    // QtTest reports through a copy of the original standard output, which the log under
    // test never captures, so a failure stays visible.
    const int report_fd = ::dup(1);
    QByteArray report = "/proc/self/fd/" + QByteArray::number(report_fd) + ",txt";
    std::vector<char *> args(argv, argv + argc);
    char o[] = "-o";
    args.push_back(o);
    args.push_back(report.data());
    QCoreApplication app(argc, argv);
    TestRuntimeLog t;
    return QTest::qExec(&t, int(args.size()), args.data());
}
#include "test_runtime_log.moc"
