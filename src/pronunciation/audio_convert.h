#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// What every scoring engine accepts: 16 kHz, mono, 16-bit signed.
inline constexpr int TARGET_RATE = 16000;
inline constexpr int TARGET_CHANNELS = 1;

// Sample layouts a capture device may hand us (interleaved, little-endian).
enum class SampleFormat { Int16, Int32, Float32 };

struct CaptureFormat {
    int rate = TARGET_RATE;
    int channels = TARGET_CHANNELS;
    SampleFormat format = SampleFormat::Int16;
};

int bytes_per_sample(SampleFormat format);

// Raw interleaved capture bytes → 16 kHz mono int16. Float samples outside [-1, 1] clamp
// to the int16 range instead of wrapping; channels are averaged (truncated toward zero);
// other rates are linearly interpolated with the first and last output samples on the
// first and last input frames. A trailing partial frame is dropped.
std::vector<int16_t> to_target_pcm(const QByteArray &bytes, const CaptureFormat &source);

// Output length for n source frames: n × 16000 / rate, rounded half to even.
qint64 resampled_length(qint64 frames, int rate);

// Loudness of a block of samples, both as fractions of full scale (0..1).
struct AudioLevel {
    double rms = 0;
    double peak = 0;
};
AudioLevel measure_level(const int16_t *samples, size_t count);
