#pragma once

#include <QProcess>
#include <QStringList>

// The built corvane-cli beside the program.
inline QString cli_path() { return QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"); }

// One run of the built corvane-cli: exit code (-1 when it crashed or hung) and both streams.
struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun cli(const QStringList &args, const QByteArray &input = {}, int timeout_ms = 30000)
{
    QProcess p;
    p.start(cli_path(), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}
