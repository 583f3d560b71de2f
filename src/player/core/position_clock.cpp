#include "player/core/position_clock.h"

#include <algorithm>

void PositionClock::reset()
{
    *this = PositionClock();
}

void PositionClock::jumped_to(double seconds, double now)
{
    anchor_pos_ = seconds;
    anchor_time_ = now;
    last_estimate_ = seconds;
    have_anchor_ = true;
    // The player keeps reporting the old time for a moment; only a changed report counts.
    ignore_until_change_ = true;
}

double PositionClock::update(int64_t reported_ms, bool playing, double rate, double now)
{
    // A player that never reports the sought time (a stalled stream, a refused seek) is
    // believed again after a while rather than covered up for good.
    if (ignore_until_change_ && reported_ms >= 0 && now - anchor_time_ > STALE_REPORT_GRACE) {
        ignore_until_change_ = false;
        anchor_pos_ = double(reported_ms) / 1000.0;
        anchor_time_ = now;
        last_estimate_ = anchor_pos_;
        last_reported_ = reported_ms;
    }
    if (reported_ms >= 0 && reported_ms != last_reported_) {
        // A report changes when the player's clock passes it: that moment is the best anchor.
        if (last_reported_ != INT64_MIN || !ignore_until_change_) {
            anchor_pos_ = double(reported_ms) / 1000.0;
            anchor_time_ = now;
            have_anchor_ = true;
            ignore_until_change_ = false;
        }
        last_reported_ = reported_ms;
    }
    if (!have_anchor_)
        return double(reported_ms) / 1000.0;

    double position = anchor_pos_;
    if (playing)
        position += std::clamp(now - anchor_time_, 0.0, MAX_EXTRAPOLATION) * rate;
    else if (!ignore_until_change_ && reported_ms >= 0)
        position = double(reported_ms) / 1000.0;
    // The estimate may run a few milliseconds ahead of the next report; holding still until
    // the report catches up keeps time from stepping back. A real step back (a seek) is large.
    if (playing && position < last_estimate_ && last_estimate_ - position < 0.5)
        position = last_estimate_;
    last_estimate_ = position;
    return position;
}
