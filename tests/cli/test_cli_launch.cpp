#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <QtTest>

namespace {

// The shared libraries the dynamic loader would map for the program (as ldd lists them).
QString loaded_libraries(const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--version")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

CliRun run_program(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace

class TestCliLaunch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void subtitle_commands_start_without_service_libraries_data();
    void subtitle_commands_start_without_service_libraries();
    void a_copy_without_the_full_program();
};

void TestCliLaunch::subtitle_commands_start_without_service_libraries_data()
{
    QTest::addColumn<QString>("library");
    for (const char *name : {"libvlc.so", "libportaudio.so", "libQt6Network.so", "libcurl.so",
                             "libpocketsphinx.so", "libespeak-ng.so", "libsqlite3.so"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Each of these costs start-up time (mapping and relocating it and what it pulls in); a
// subtitle conversion needs none of them.
void TestCliLaunch::subtitle_commands_start_without_service_libraries()
{
    QFETCH(QString, library);
    const QString listed = loaded_libraries(cli_path());
    QVERIFY2(listed.contains(QLatin1String("libQt6Core.so")), qPrintable(listed));
    QVERIFY2(!listed.contains(library), qPrintable(listed));
}

// Copied alone, the program still reads subtitles; every other command says which program
// it is missing instead of failing silently.
void TestCliLaunch::a_copy_without_the_full_program()
{
    TempHome home;
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("corvane-cli"));
    QVERIFY(QFile::copy(cli_path(), copy));

    const CliRun parsed = run_program(
        copy, {QStringLiteral("subs"), QStringLiteral("parse"), subtitle_fixture("bilingual.srt")});
    QCOMPARE(parsed.code, 0);
    QVERIFY(parsed.out.contains("\"cues\": ["));

    // Re-syncing reads the video through ffmpeg, which must see the full program's proxy rule.
    for (const QStringList &args :
         {QStringList{QStringLiteral("settings")},
          QStringList{QStringLiteral("subs"), QStringLiteral("sync"), subtitle_fixture("bilingual.srt"),
                      subtitle_fixture("bilingual.srt")}}) {
        const CliRun r = run_program(copy, args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("无法启动") && r.err.contains("corvane-cli-full"), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestCliLaunch)
#include "test_cli_launch.moc"
