#pragma once

#include <QProcess>
#include <QStringList>

// One run of the built corvane-cli: exit code (-1 when it crashed or hung) and both streams.
struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun cli(const QStringList &args, const QByteArray &input = {}, int timeout_ms = 30000)
{
    QProcess p;
    p.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}
