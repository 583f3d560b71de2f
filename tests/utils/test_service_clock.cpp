#include "utils/service_clock.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestServiceClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cancelled_back_off_ends_early();
};

void TestServiceClock::cancelled_back_off_ends_early()
{
    // Were the flag ignored, this would sleep for an hour and the test would be killed.
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    service_clock::sleep_for(std::chrono::hours(1), cancel);
    stopper.join();
    QVERIFY(cancel.load());
}

QTEST_GUILESS_MAIN(TestServiceClock)
#include "test_service_clock.moc"
