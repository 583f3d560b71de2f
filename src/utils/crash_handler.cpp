#include "utils/crash_handler.h"

#include "utils/app_error.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

void append_crash_entry(const QString &crash_log_path, const QString &report)
{
    try {
        const QString entry = QStringLiteral("\n===== %1 未捕获异常 =====\n%2")
                                  .arg(QDateTime::currentDateTime().toString(
                                           QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                       report);
        QFile file(crash_log_path);
        const bool too_big = QFileInfo(crash_log_path).size() > CRASH_LOG_LIMIT;
        const QIODevice::OpenMode mode = too_big ? (QIODevice::WriteOnly | QIODevice::Truncate)
                                                 : (QIODevice::WriteOnly | QIODevice::Append);
        if (file.open(mode))
            file.write(entry.toUtf8());
    } catch (...) {
    }
}

void record_crash(const QString &report)
{
    QString text = report;
    try {
        text = redact_secrets(report);
    } catch (...) {
    }
    try {
        const QString dir = data_dir() + QStringLiteral("/logs");
        ensure_dir(dir);
        append_crash_entry(dir + QStringLiteral("/crash.log"), text);
    } catch (...) {
    }
    try {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    } catch (...) {
    }
}

QString _write_error_log(const QString &report)
{
    const QByteArray bytes = report.toUtf8();
    QStringList candidates;
    try {
        const QString dir = QDir::homePath() + QStringLiteral("/CorvaneDesktop/logs");
        if (QDir().mkpath(dir))
            candidates << dir + QStringLiteral("/corvane_error.log");
    } catch (...) {
    }
    candidates << QDir::currentPath() + QStringLiteral("/corvane_error.log");
    for (const QString &path : candidates) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(bytes);
            return path;
        }
    }
    return {};
}

CorvaneApplication::CorvaneApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool CorvaneApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        record_crash(QString::fromStdString(describe_current_exception()));
    }
    return false;
}
