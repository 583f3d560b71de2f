#include "audio/pcm.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace audio {
namespace {

double decode(const uchar *p, Encoding encoding)
{
    switch (encoding) {
    case Encoding::UInt8:
        return (double(p[0]) - 128.0) / 128.0;
    case Encoding::Int16:
        return double(qFromLittleEndian<qint16>(p)) / 32768.0;
    case Encoding::Int24: {
        // Shifted into the top of a 32-bit word so the sign comes along.
        const qint32 v = qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24);
        return double(v) / 2147483648.0;
    }
    case Encoding::Int32:
        return double(qFromLittleEndian<qint32>(p)) / 2147483648.0;
    case Encoding::Float32: {
        const float f = qFromLittleEndian<float>(p);
        return std::isfinite(f) ? double(f) : 0.0;
    }
    }
    return 0;
}

} // namespace

int bytes_per_sample(Encoding encoding)
{
    switch (encoding) {
    case Encoding::UInt8:
        return 1;
    case Encoding::Int16:
        return 2;
    case Encoding::Int24:
        return 3;
    case Encoding::Int32:
    case Encoding::Float32:
        return 4;
    }
    return 2;
}

QByteArray to_pcm16(const Samples &samples)
{
    QByteArray out(qsizetype(samples.size() * 2), Qt::Uninitialized);
    char *p = out.data();
    for (float s : samples) {
        const float clamped = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
        qToLittleEndian(qint16(clamped * 32767.0f), p); // the cast truncates toward zero
        p += 2;
    }
    return out;
}

Samples from_pcm16(const QByteArray &pcm) { return mix_to_mono(pcm, 1, Encoding::Int16); }

Samples mix_to_mono(const QByteArray &frames, int channels, Encoding encoding)
{
    if (channels < 1)
        return {};
    const qsizetype width = bytes_per_sample(encoding);
    const qsizetype frame_bytes = width * channels;
    Samples out(size_t(frames.size() / frame_bytes));
    const auto *p = reinterpret_cast<const uchar *>(frames.constData());
    for (float &sample : out) {
        double sum = 0;
        for (int c = 0; c < channels; ++c, p += width)
            sum += decode(p, encoding);
        sample = float(sum / channels);
    }
    return out;
}

} // namespace audio
