#include "fakes/temp_home.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The real program, started the way a learner starts it, with an empty home folder.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_logs_and_cleans_up_on_terminate();
};

void TestStartup::starts_logs_and_cleans_up_on_terminate()
{
    TempHome home;
    // What a killed earlier run left behind.
    QDir().mkpath(home.data("runtime_temp/vlc-cache"));
    QFile orphan(home.data("runtime_temp/orphan.tmp"));
    QVERIFY(orphan.open(QIODevice::WriteOnly));
    orphan.close();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("http_proxy", "http://127.0.0.1:9");
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), {});
    QVERIFY(app.waitForStarted());

    const QString log = home.data("logs/runtime.log");
    QTRY_VERIFY_WITH_TIMEOUT(read_text(log).contains(QStringLiteral("主窗口已显示：澄屿英语 V1.63")), 15000);
    const QRegularExpression record(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} \\[INFO\\] \\[App\\] 主窗口已显示"),
        QRegularExpression::MultilineOption);
    QVERIFY(record.match(read_text(log)).hasMatch());
    QVERIFY(QDir(home.data("runtime_temp")).exists());
    QVERIFY(!QFile::exists(home.data("runtime_temp/orphan.tmp")));
    QVERIFY(!QFile::exists(home.data("runtime_temp/vlc-cache")));
    QCOMPARE(app.state(), QProcess::Running);
    QVERIFY(app.readAllStandardOutput().isEmpty());   // everything went to the log

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(!QFile::exists(log));
    QVERIFY(QDir(home.data("runtime_temp")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
