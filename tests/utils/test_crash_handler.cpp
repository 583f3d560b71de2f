#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "utils/app_error.h"
#include "utils/crash_handler.h"

#include <QTimer>
#include <QtTest>

namespace {

void write_size(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(size));
}

} // namespace

class TestCrashHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void size_rule_data();
    void size_rule();
    void failing_handler_is_logged_and_loop_goes_on();
    void error_log_falls_back_to_current_directory();
};

void TestCrashHandler::size_rule_data()
{
    QTest::addColumn<qint64>("existing");
    QTest::addColumn<bool>("kept");
    QTest::newRow("exactly the limit is appended to") << CRASH_LOG_LIMIT << true;
    QTest::newRow("one byte over is started afresh") << CRASH_LOG_LIMIT + 1 << false;
    QTest::newRow("absent file is created") << qint64(-1) << false;
}

void TestCrashHandler::size_rule()
{
    QFETCH(qint64, existing);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString path = dir.path() + "/crash.log";
    if (existing >= 0)
        write_size(path, existing);
    append_crash_entry(path, QStringLiteral("RuntimeError: 坏了"));
    const QByteArray content = read_all(path);
    const QByteArray entry = content.mid(kept ? existing : 0);
    QVERIFY(QRegularExpression(QStringLiteral("^\\n===== \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} 未捕获异常 =====\\nRuntimeError: 坏了$"))
                .match(QString::fromUtf8(entry))
                .hasMatch());
    QCOMPARE(content.size(), (kept ? existing : 0) + entry.size());
}

void TestCrashHandler::failing_handler_is_logged_and_loop_goes_on()
{
    TempHome home;
    bool later_ran = false;
    QTimer::singleShot(0, qApp, [] { throw AppError(QStringLiteral("打开失败 token=abc123")); });
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("plain failure"); });
    QTimer::singleShot(20, qApp, [&] { later_ran = true; });
    QTRY_VERIFY(later_ran);
    const QString log = QString::fromUtf8(read_all(home.data("logs/crash.log")));
    QCOMPARE(log.count(QStringLiteral("未捕获异常")), 2);
    QVERIFY(log.contains(QStringLiteral("AppError: 打开失败 token=***")));
    QVERIFY(!log.contains(QStringLiteral("abc123")));
    QVERIFY(log.contains(QStringLiteral("std::runtime_error: plain failure")));
    QVERIFY(log.contains(QStringLiteral("  at ")));   // a call stack is part of the report
}

void TestCrashHandler::error_log_falls_back_to_current_directory()
{
    TempHome home;
    QCOMPARE(_write_error_log(QStringLiteral("first")), home.data("logs/corvane_error.log"));

    // A home that cannot hold the folder: a plain file stands where CorvaneDesktop should be.
    QTemporaryDir blocked;
    QFile plug(blocked.path() + "/CorvaneDesktop");
    QVERIFY(plug.open(QIODevice::WriteOnly));
    plug.close();
    qputenv("HOME", QFile::encodeName(blocked.path()));
    QTemporaryDir cwd;
    const QString old_cwd = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    const QString written = _write_error_log(QStringLiteral("Traceback: start-up failed"));
    QDir::setCurrent(old_cwd);
    QCOMPARE(written, cwd.path() + "/corvane_error.log");
    QCOMPARE(read_all(written), QByteArray("Traceback: start-up failed"));
}

int main(int argc, char **argv)
{
    CorvaneApplication app(argc, argv);
    TestCrashHandler t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_crash_handler.moc"
