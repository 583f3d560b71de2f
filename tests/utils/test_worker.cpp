/*
 * Checks that a tracked Worker runs its job off the GUI thread and delivers the outcome back on
 * it, and that the registry behind track() keeps a running worker alive without another owner. The
 * first test takes its rows from the _data slot, which pick a return or a throw, and logs the
 * signals in order. The second holds its job open with a flag while it looks at the registry.
 */
#include "utils/app_error.h"
#include "utils/worker.h"

#include <QSignalSpy>
#include <QtTest>

class TestWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outcome_reaches_gui_thread_data();
    void outcome_reaches_gui_thread();
    void tracked_worker_outlives_dropped_reference();
};

void TestWorker::outcome_reaches_gui_thread_data()
{
    QTest::addColumn<int>("mode");   // 0 returns, 1 throws AppError, 2 throws std::exception
    QTest::addColumn<QString>("error");
    QTest::newRow("result") << 0 << QString();
    QTest::newRow("app error keeps the Chinese text") << 1 << QStringLiteral("翻译失败：网络错误");
    QTest::newRow("other failure gives its message") << 2 << QStringLiteral("bad thing");
}

void TestWorker::outcome_reaches_gui_thread()
{
    QFETCH(int, mode);
    QFETCH(QString, error);
    QThread *gui = QThread::currentThread();
    QThread *ran_on = nullptr;
    // ran_on is written through a reference on the worker's thread and read only after "finished"
    // is logged, so the write is over by then.
    auto *w = track(new Worker([&, mode]() -> QVariant {
        ran_on = QThread::currentThread();
        if (mode == 1)
            throw AppError(QStringLiteral("翻译失败：网络错误"));
        if (mode == 2)
            throw std::runtime_error("bad thing");
        return QStringLiteral("ok");
    }));
    QStringList order;
    QThread *handled_on = nullptr;
    // With this as context, a signal emitted on another thread is queued to the test object's
    // thread; handled_on proves it.
    connect(w, &Worker::result, this, [&](const QVariant &v) {
        order << "result:" + v.toString();
        handled_on = QThread::currentThread();
    });
    connect(w, &Worker::error, this, [&](const QString &m) {
        order << "error:" + m;
        handled_on = QThread::currentThread();
    });
    connect(w, &QThread::finished, this, [&] { order << "finished"; });
    w->start();
    // Waits by spinning the event loop, which queued slots need to run.
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order[0], mode == 0 ? QStringLiteral("result:ok") : "error:" + error);
    QCOMPARE(order[1], QStringLiteral("finished"));
    QVERIFY(ran_on != gui);
    QCOMPARE(handled_on, gui);
}

void TestWorker::tracked_worker_outlives_dropped_reference()
{
    std::atomic<bool> release{false};
    // QPointer turns null on deletion, so the test can watch the worker's lifetime without owning
    // it.
    QPointer<Worker> w = track(new Worker([&]() -> QVariant {
        while (!release)
            QThread::msleep(1);
        return 1;
    }));
    w->start();
    QCOMPARE(tracked_count(), 1);
    QTest::qWait(20);
    QVERIFY(w);   // nobody holds it but the registry, and it is still running
    // Has to precede the wait, since the job loops until it sees the flag.
    release = true;
    QVERIFY(wait_for_tracked(3000));
    QTRY_VERIFY(w.isNull());   // deleted once finished
    QCOMPARE(tracked_count(), 0);
}

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
