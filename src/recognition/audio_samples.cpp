#include "recognition/audio_samples.h"

#include "utils/app_error.h"
#include "utils/wav.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace audio_samples {
namespace {

[[noreturn]] void not_wav() { throw AppError(QStringLiteral("不是 16 位 PCM 的 WAV 文件")); }

} // namespace

bool too_short(size_t count, int sample_rate) { return double(count) < double(sample_rate) * MIN_SECONDS; }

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

Samples from_pcm16(const QByteArray &pcm)
{
    Samples out(size_t(pcm.size() / 2));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return out;
}

QByteArray wav_bytes(const Samples &samples, int sample_rate)
{
    return pcm16_wav(to_pcm16(samples), sample_rate);
}

WavAudio parse_wav(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        not_wav();
    WavAudio audio;
    int bits = 0;
    qsizetype pos = 12;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            if (qFromLittleEndian<quint16>(bytes.constData() + body) != 1)
                not_wav();
            audio.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            audio.sample_rate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
        } else if (id == "data") {
            if (bits != 16 || audio.channels < 1 || audio.sample_rate < 1)
                not_wav();
            const Samples all = from_pcm16(bytes.mid(body, std::min(size, bytes.size() - body)));
            // Reading interleaved stereo as mono would double the length and halve the pitch.
            const size_t frames = all.size() / size_t(audio.channels);
            audio.samples.resize(frames);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < audio.channels; ++c)
                    sum += all[f * size_t(audio.channels) + size_t(c)];
                audio.samples[f] = sum / float(audio.channels);
            }
            return audio;
        }
        pos = body + size + (size & 1);
    }
    not_wav();
}

WavAudio read_wav_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取音频文件：%1").arg(path));
    return parse_wav(file.readAll());
}

Samples resample_pick(const Samples &samples, int from_rate, int to_rate)
{
    if (samples.empty() || from_rate <= 0 || to_rate <= 0 || from_rate == to_rate)
        return samples;
    const double ratio = double(to_rate) / double(from_rate);
    const size_t length = size_t(std::ceil(double(samples.size()) * ratio));
    Samples out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = samples[std::min(size_t(std::floor(double(i) / ratio)), samples.size() - 1)];
    return out;
}

Samples resample_filtered(const Samples &samples, int from_rate, int to_rate)
{
    if (samples.empty() || from_rate <= 0 || to_rate <= 0 || from_rate == to_rate)
        return samples;
    // Windowed-sinc interpolation: the kernel's cut-off sits a little below the lower of the
    // two Nyquist frequencies, and it spans 8 of its zero crossings on each side.
    const double step = double(from_rate) / double(to_rate); // input samples per output sample
    const double cutoff = 0.45 * std::min(1.0, 1.0 / step);  // cycles per input sample
    const int half = int(std::ceil(8.0 / (2.0 * cutoff)));
    const size_t length = size_t(std::ceil(double(samples.size()) / step));
    const auto count = qsizetype(samples.size());
    Samples out(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) * step;
        const qsizetype centre = qsizetype(std::floor(t));
        double sum = 0, weights = 0;
        for (qsizetype k = std::max<qsizetype>(0, centre - half + 1); k <= std::min(count - 1, centre + half);
             ++k) {
            const double d = t - double(k);
            const double x = 2.0 * cutoff * d;
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double window = 0.5 + 0.5 * std::cos(M_PI * d / half);
            sum += samples[size_t(k)] * sinc * window;
            weights += sinc * window;
        }
        out[i] = weights != 0 ? float(sum / weights) : 0.0f;
    }
    return out;
}

} // namespace audio_samples
