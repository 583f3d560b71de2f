#pragma once

#include <cstdint>

// libVLC updates its reported time only every 250–500 ms. While playing, the position is
// carried forward from the last change of the report with a monotonic clock, so subtitles and
// loop ends are met within a few milliseconds instead of a quarter second late.
class PositionClock {
public:
    // reported_ms: the player's time (-1 unknown). now: monotonic seconds.
    double update(int64_t reported_ms, bool playing, double rate, double now);
    // After a seek we know the new position before the player reports it.
    void jumped_to(double seconds, double now);
    void reset();

    // How far past the last report the estimate may run before it waits for the player: a
    // stalled stream must not make subtitles run ahead of the picture.
    static constexpr double MAX_EXTRAPOLATION = 1.0;
    // How long a report from before a seek is ignored at most.
    static constexpr double STALE_REPORT_GRACE = 2.0;

private:
    int64_t last_reported_ = INT64_MIN;
    double anchor_pos_ = 0.0;
    double anchor_time_ = 0.0;
    double last_estimate_ = 0.0;
    bool have_anchor_ = false;
    bool ignore_until_change_ = false;
};
