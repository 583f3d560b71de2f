#pragma once

#include <QProcess>
#include <QStringList>

#include <sys/resource.h>

// The built corvane-cli beside the program.
inline QString cli_path() { return QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"); }

// One run of the built corvane-cli: exit code (-1 when it crashed or hung) and both streams.
struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// `address_space` (bytes, 0: none) caps the program's memory, so that a run which would ask
// for gigabytes fails at once instead of taking the machine's memory.
inline CliRun cli(const QStringList &args, const QByteArray &input = {}, int timeout_ms = 30000,
                  rlim_t address_space = 0)
{
    QProcess p;
    if (address_space > 0)
        p.setChildProcessModifier([address_space] {
            const rlimit limit{address_space, address_space};
            setrlimit(RLIMIT_AS, &limit);
        });
    p.start(cli_path(), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}
