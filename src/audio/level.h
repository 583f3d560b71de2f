#pragma once

// How loud a stretch of sound is, and when it counts as silence.

#include "audio/pcm.h"

#include <cstddef>
#include <cstdint>

namespace audio {

// A stretch whose loudest sample stays below this (about -50 dBFS) holds no speech. The
// built-in recogniser makes words up out of digital silence or hiss, and a made-up word would
// stand on screen as a subtitle or score a take that said nothing.
inline constexpr float SILENCE_PEAK = 0.003f;

// Loudness as fractions of full scale (0..1).
struct Level {
    double rms = 0;
    double peak = 0;
};

Level measure_level(const int16_t *samples, size_t count);

// No sample reaches SILENCE_PEAK (an empty stretch is silent).
bool is_silent(const Samples &samples);

} // namespace audio
