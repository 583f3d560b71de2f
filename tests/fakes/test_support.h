#pragma once

#include "utils/app_error.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <functional>

// The Chinese message a call fails with, or "<no failure>".
inline QString failure_of(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A file's bytes; empty when it cannot be read.
inline QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A subtitle file of the test data.
inline QString subtitle_fixture(const QString &name)
{
    return QStringLiteral(CORVANE_TEST_DATA "/subtitles/") + name;
}

// Two seconds of a test picture as a real MP4, made by ffmpeg, for tests where the program
// really plays the file. False when ffmpeg failed.
inline bool make_test_clip(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=160x120:rate=10", "-t", "2", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
           && ffmpeg.exitCode() == 0;
}
