#include "audio/level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace audio {

Level measure_level(const int16_t *samples, size_t count)
{
    Level level;
    if (count == 0)
        return level;
    double squares = 0;
    int peak = 0;
    for (size_t i = 0; i < count; ++i) {
        squares += double(samples[i]) * samples[i];
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    level.rms = std::min(1.0, std::sqrt(squares / double(count)) / 32768.0);
    level.peak = std::min(1.0, peak / 32768.0);
    return level;
}

bool is_silent(const Samples &samples)
{
    return std::none_of(samples.begin(), samples.end(), [](float v) { return std::abs(v) >= SILENCE_PEAK; });
}

} // namespace audio
