#include "pronunciation/audio_convert.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

int16_t clamp_to_int16(double v)
{
    // Truncation toward zero, as a cast does; clamping first keeps a hot microphone from
    // wrapping round to the opposite sign.
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

int16_t decode_sample(const char *p, SampleFormat format)
{
    switch (format) {
    case SampleFormat::Int16:
        return qFromLittleEndian<qint16>(p);
    case SampleFormat::Int32:
        return static_cast<int16_t>(qFromLittleEndian<qint32>(p) >> 16);
    case SampleFormat::Float32: {
        const float f = qFromLittleEndian<float>(p);
        return std::isnan(f) ? int16_t(0) : clamp_to_int16(double(f) * 32768.0);
    }
    }
    return 0;
}

std::vector<int16_t> down_mix(const QByteArray &bytes, const CaptureFormat &source)
{
    const int width = bytes_per_sample(source.format);
    const int channels = std::max(1, source.channels);
    const qsizetype frame_bytes = qsizetype(width) * channels;
    const qsizetype frames = bytes.size() / frame_bytes;
    std::vector<int16_t> out(static_cast<size_t>(frames));
    const char *p = bytes.constData();
    for (qsizetype i = 0; i < frames; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c, p += width)
            sum += decode_sample(p, source.format);
        out[size_t(i)] = static_cast<int16_t>(sum / channels); // integer division truncates toward zero
    }
    return out;
}

std::vector<int16_t> interpolate(const std::vector<int16_t> &in, qint64 m)
{
    std::vector<int16_t> out(static_cast<size_t>(std::max<qint64>(m, 0)));
    const qint64 n = qint64(in.size());
    for (qint64 k = 0; k < m; ++k) {
        // One division per sample keeps whole positions exact (the last output sample lands
        // on the last input frame, not a hair before it).
        const double pos = m > 1 ? double(k * (n - 1)) / double(m - 1) : 0.0;
        const qint64 i = std::min(qint64(pos), n - 1);
        const qint64 j = std::min(i + 1, n - 1);
        const double frac = pos - double(i);
        const double v = in[size_t(i)] + (in[size_t(j)] - in[size_t(i)]) * frac;
        out[size_t(k)] = clamp_to_int16(v);
    }
    return out;
}

} // namespace

int bytes_per_sample(SampleFormat format) { return format == SampleFormat::Int16 ? 2 : 4; }

qint64 resampled_length(qint64 frames, int rate)
{
    if (rate <= 0)
        return 0;
    const qint64 num = frames * TARGET_RATE;
    const qint64 q = num / rate;
    const qint64 twice_r = 2 * (num % rate);
    if (twice_r > rate || (twice_r == rate && (q % 2) == 1))
        return q + 1;
    return q;
}

std::vector<int16_t> to_target_pcm(const QByteArray &bytes, const CaptureFormat &source)
{
    std::vector<int16_t> mono = down_mix(bytes, source);
    if (mono.empty() || source.rate == TARGET_RATE)
        return mono;
    return interpolate(mono, resampled_length(qint64(mono.size()), source.rate));
}

AudioLevel measure_level(const int16_t *samples, size_t count)
{
    AudioLevel level;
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
