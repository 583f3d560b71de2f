#pragma once

// Audio as it passes between the recognition engines: mono 32-bit floats in -1..1 with a
// sample rate. Engines that speak 16-bit PCM convert at their edge with these helpers.

#include <QByteArray>
#include <QString>

#include <vector>

namespace audio_samples {

inline constexpr int SAMPLE_RATE = 16000;
// Shorter audio is answered with an empty result, without asking any engine.
inline constexpr double MIN_SECONDS = 0.2;

using Samples = std::vector<float>;

// Fewer than rate × 0.2 samples.
bool too_short(size_t count, int sample_rate);

// Little-endian signed 16-bit: each sample clamped to [-1, 1] (a louder sample would wrap
// round to the opposite sign), times 32767, truncated toward zero.
QByteArray to_pcm16(const Samples &samples);

// Little-endian signed 16-bit PCM divided by 32768; an odd trailing byte is ignored.
Samples from_pcm16(const QByteArray &pcm);

// A whole WAV file (RIFF header, mono, 16-bit) in memory.
QByteArray wav_bytes(const Samples &samples, int sample_rate);

struct WavAudio {
    Samples samples; // mono: the channels of a frame averaged
    int sample_rate = 0;
    int channels = 0;
};

// A 16-bit PCM WAV file. Throws AppError for a file that cannot be read or is not one.
WavAudio read_wav_file(const QString &path);
WavAudio parse_wav(const QByteArray &bytes);

// Resampling by picking samples: length ⌈n × to/from⌉, output i takes input ⌊i × from/to⌋,
// limited to the last input sample.
Samples resample_pick(const Samples &samples, int from_rate, int to_rate);

// Band-limited resampling for recognisers, where picking samples folds everything above the
// new Nyquist frequency (a 44.1 kHz recording's 8–22 kHz) back into the speech band. Same
// length as resample_pick; a frequency the new rate cannot hold is filtered out.
Samples resample_filtered(const Samples &samples, int from_rate, int to_rate);

} // namespace audio_samples
