#pragma once

// Sound as the program passes it around: mono 32-bit floats in -1..1 with a sample rate kept
// beside them. Files, services and devices speak little-endian integer PCM; these convert at
// that edge.

#include <QByteArray>

#include <vector>

namespace audio {

using Samples = std::vector<float>;

// How one sample of an interleaved frame is stored (little-endian; 8-bit is unsigned).
enum class Encoding { UInt8, Int16, Int24, Int32, Float32 };

int bytes_per_sample(Encoding encoding);

// Little-endian signed 16-bit: each sample clamped to [-1, 1] (a louder sample would wrap
// round to the opposite sign), times 32767, truncated toward zero; NaN becomes 0.
QByteArray to_pcm16(const Samples &samples);

// Little-endian signed 16-bit PCM divided by 32768; an odd trailing byte is ignored.
Samples from_pcm16(const QByteArray &pcm);

// Interleaved frames as mono: each frame's channels averaged, integers scaled by their full
// scale (16-bit by 32768). A trailing partial frame is dropped.
Samples mix_to_mono(const QByteArray &frames, int channels, Encoding encoding);

} // namespace audio
