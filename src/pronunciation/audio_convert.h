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
// other rates go through the band-limited resampler (audio/resample.h), so a microphone's
// content above 8 kHz is dropped rather than folded into the voice. A trailing partial frame
// is dropped.
std::vector<int16_t> to_target_pcm(const QByteArray &bytes, const CaptureFormat &source);
