#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>

// The clock, the pauses between attempts and the network time-outs of the online services.
// They go through here so tests can fix the time, record pauses instead of sleeping and
// shrink time-outs to a fraction of a second.
namespace service_clock {

// Now, in UTC.
QDateTime now_utc();

// Blocks the calling (background) thread.
void sleep_for(std::chrono::milliseconds duration);

// The same, but returns early once `cancel` turns true, so a task that is being stopped does
// not sit out a long back-off. Tests' hooks see the whole duration.
void sleep_for(std::chrono::milliseconds duration, const std::atomic<bool> &cancel);

// A service's nominal time-out, as the HTTP client should apply it.
int timeout_ms(int nominal_ms);

struct Hooks {
    std::function<QDateTime()> now;                            // empty: the system clock
    std::function<void(std::chrono::milliseconds)> sleep;      // empty: really sleep
    double timeout_scale = 1.0;
};

// Replaces the hooks; Hooks{} puts the real clock back.
void set_hooks(Hooks hooks);

} // namespace service_clock
