#include "fakes/temp_home.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

// Visible top-level windows of a process (children of the root: there is no window manager);
// with a title, waits for one with that title.
QStringList visible_top_levels(qint64 pid, const QString &title = {})
{
    QStringList args = {"search", "--onlyvisible", "--maxdepth", "1", "--pid", QString::number(pid)};
    if (!title.isEmpty())
        args << "--sync"
             << "--name" << title;
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    xdotool.waitForFinished(20000);
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The real program on a real X server, started the way a learner starts it.
class TestStartupX : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void main_window_is_the_first_window();
};

void TestStartupX::main_window_is_the_first_window()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs an X server (the test command runs one) and xdotool");
    TempHome home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("CORVANE_VLC_OPTIONS"), QStringLiteral("--aout=dummy"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(CORVANE_BIN_DIR "/corvane"), {});
    QVERIFY(app.waitForStarted());

    // The moment the main window is up, it is the only window the program shows: nothing
    // came before it and nothing lies over it.
    const QStringList main = visible_top_levels(app.processId(), QStringLiteral("澄屿英语"));
    QVERIFY(!main.isEmpty());
    QCOMPARE(visible_top_levels(app.processId()).size(), 1);

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStartupX)
#include "test_startup_xvfb.moc"
