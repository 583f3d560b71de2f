#pragma once

// Audio as it passes between the recognition engines: mono 32-bit floats in -1..1 with a
// sample rate (see audio/pcm.h for the conversions, audio/resample.h for other rates).

#include "audio/pcm.h"

#include <cstddef>

namespace audio_samples {

inline constexpr int SAMPLE_RATE = 16000;
// Shorter audio is answered with an empty result, without asking any engine.
inline constexpr double MIN_SECONDS = 0.2;

using Samples = audio::Samples;

// Fewer than rate × 0.2 samples.
inline bool too_short(size_t count, int sample_rate)
{
    return double(count) < double(sample_rate) * MIN_SECONDS;
}

} // namespace audio_samples
