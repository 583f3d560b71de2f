#pragma once

#include "utils/app_error.h"

#include <QByteArray>
#include <QFile>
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
