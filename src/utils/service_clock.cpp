#include "utils/service_clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace service_clock {
namespace {

std::mutex &hooks_mutex()
{
    static std::mutex m;
    return m;
}

Hooks &hooks()
{
    static Hooks h;
    return h;
}

Hooks current()
{
    std::lock_guard lock(hooks_mutex());
    return hooks();
}

} // namespace

QDateTime now_utc()
{
    const Hooks h = current();
    return h.now ? h.now().toUTC() : QDateTime::currentDateTimeUtc();
}

void sleep_for(std::chrono::milliseconds duration)
{
    const Hooks h = current();
    if (h.sleep)
        h.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void sleep_for(std::chrono::milliseconds duration, const std::atomic<bool> &cancel)
{
    const Hooks h = current();
    if (h.sleep) {
        h.sleep(duration);
        return;
    }
    constexpr std::chrono::milliseconds slice(50);
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!cancel.load()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            return;
        std::this_thread::sleep_for(std::min(left, slice));
    }
}

int timeout_ms(int nominal_ms)
{
    const Hooks h = current();
    return std::max(1, int(nominal_ms * h.timeout_scale));
}

void set_hooks(Hooks replacement)
{
    std::lock_guard lock(hooks_mutex());
    hooks() = std::move(replacement);
}

} // namespace service_clock
