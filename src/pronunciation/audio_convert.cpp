#include "pronunciation/audio_convert.h"

#include "audio/resample.h"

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

std::vector<int16_t> resample_to_target(const std::vector<int16_t> &in, int rate)
{
    audio::Samples floats(in.size());
    std::transform(in.begin(), in.end(), floats.begin(), [](int16_t v) { return float(v) / 32768.0f; });
    const audio::Samples resampled = audio::resample(floats, rate, TARGET_RATE);
    std::vector<int16_t> out(resampled.size());
    // Rounded, so a steady level comes back as the same integer.
    std::transform(resampled.begin(), resampled.end(), out.begin(),
                   [](float v) { return clamp_to_int16(std::round(double(v) * 32768.0)); });
    return out;
}

} // namespace

int bytes_per_sample(SampleFormat format) { return format == SampleFormat::Int16 ? 2 : 4; }

std::vector<int16_t> to_target_pcm(const QByteArray &bytes, const CaptureFormat &source)
{
    std::vector<int16_t> mono = down_mix(bytes, source);
    if (mono.empty() || source.rate == TARGET_RATE)
        return mono;
    return resample_to_target(mono, source.rate);
}
