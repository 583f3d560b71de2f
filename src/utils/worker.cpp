#include "utils/worker.h"

#include "utils/app_error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

namespace {
QList<Worker *> &registry()
{
    static QList<Worker *> workers;
    return workers;
}
} // namespace

Worker::Worker(Task task, QObject *parent) : QThread(parent), task_(std::move(task)) {}

void Worker::run()
{
    QVariant value;
    try {
        value = task_();
    } catch (...) {
        Q_EMIT error(current_exception_message());
        return;
    }
    Q_EMIT result(value);
}

Worker *track(Worker *worker)
{
    registry().append(worker);
    QObject::connect(worker, &QThread::finished, worker, [worker] {
        registry().removeAll(worker);
        worker->deleteLater();
    });
    return worker;
}

int tracked_count()
{
    return int(registry().size());
}

bool wait_for_tracked(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!registry().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return registry().isEmpty();
}
