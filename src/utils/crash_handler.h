#pragma once

#include <QApplication>
#include <QString>

// The largest crash.log that is still appended to; a larger one is started afresh.
inline constexpr qint64 CRASH_LOG_LIMIT = 524288;

// Writes one entry to ~/CorvaneDesktop/logs/crash.log and the report to standard error.
// Never throws.
void record_crash(const QString &report);

// Same, with the crash.log path given (tests).
void append_crash_entry(const QString &crash_log_path, const QString &report);

// The report of a start-up failure: logs/corvane_error.log under the data folder, else
// corvane_error.log in the current directory; the first one writable wins. Returns the
// path written, empty when neither could be.
QString _write_error_log(const QString &report);

// The application object: a failure escaping any event handler, slot or timer is caught at
// the event-dispatch boundary, recorded, and the event loop goes on.
class CorvaneApplication : public QApplication {
    Q_OBJECT
public:
    CorvaneApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
