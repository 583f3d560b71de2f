#pragma once

#include <QThread>
#include <QVariant>

#include <functional>

// One blocking callable on a thread of its own. Exactly one of result/error is emitted, then
// QThread::finished. The object lives in the thread that made it (the GUI thread), so
// receivers there get every signal queued.
class Worker : public QThread {
    Q_OBJECT
public:
    using Task = std::function<QVariant()>;
    explicit Worker(Task task, QObject *parent = nullptr);

Q_SIGNALS:
    void result(const QVariant &value);
    void error(const QString &message);

protected:
    void run() override;

private:
    Task task_;
};

// Keeps a started worker alive until it has finished, then deletes it later. The caller may
// keep its own pointer to compare against its newest task, but must not delete the worker.
Worker *track(Worker *worker);

// Workers tracked and not yet finished (GUI thread only).
int tracked_count();

// Waits (processing events) until every tracked worker has finished or the time is up.
// True when none is left.
bool wait_for_tracked(int timeout_ms);
