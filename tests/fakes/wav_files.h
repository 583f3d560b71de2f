#pragma once

// WAV files written byte by byte (not by the code under test): every encoding the reader
// takes, and files whose headers lie.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace wav_files {

inline QByteArray le16(quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    return QByteArray(b, 2);
}

inline QByteArray le32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// How the samples are stored: 1 (integer PCM) or 3 (float), bits per sample, and whether the
// header is WAVE_FORMAT_EXTENSIBLE with that encoding in its sub-format.
struct Layout {
    quint16 tag = 1;
    int bits = 16;
    bool extensible = false;
};

// Values in -1..1 stored in the layout (integers scaled by their full scale, 8-bit offset).
inline QByteArray encode(const QList<double> &values, const Layout &layout)
{
    QByteArray out;
    for (double v : values) {
        if (layout.tag == 3) {
            char b[4];
            qToLittleEndian(float(v), b);
            out.append(b, 4);
        } else if (layout.bits == 8) {
            out.append(char(quint8(std::lround(v * 128.0) + 128)));
        } else {
            const qint64 full = qint64(1) << (layout.bits - 1);
            const qint64 n = std::min<qint64>(std::llround(v * double(full)), full - 1);
            for (int i = 0; i < layout.bits / 8; ++i)
                out.append(char((n >> (8 * i)) & 0xff));
        }
    }
    return out;
}

inline QByteArray fmt_chunk(const Layout &layout, int channels, quint32 rate)
{
    const quint16 block = quint16(channels * layout.bits / 8);
    QByteArray body = le16(layout.extensible ? 0xFFFE : layout.tag) + le16(quint16(channels)) + le32(rate)
                      + le32(rate * block) + le16(block) + le16(quint16(layout.bits));
    if (layout.extensible) // valid bits, channel mask, then the sub-format GUID
        body += le16(22) + le16(quint16(layout.bits)) + le32(0) + le16(layout.tag)
                + QByteArray::fromHex("000000001000800000aa00389b71");
    return "fmt " + le32(quint32(body.size())) + body;
}

// A whole file; `declared` overrides the data chunk's stated length.
inline QByteArray wav(const QByteArray &frames, const Layout &layout, int channels, quint32 rate,
                      qint64 declared = -1)
{
    const QByteArray body = "WAVE" + fmt_chunk(layout, channels, rate) + "data"
                            + le32(quint32(declared >= 0 ? declared : frames.size())) + frames;
    return "RIFF" + le32(quint32(body.size())) + body;
}

// A second of a quiet tone at 16 kHz, 16-bit mono.
inline QByteArray tone_frames(int rate = 16000)
{
    QList<double> v;
    for (int i = 0; i < rate; ++i)
        v << 0.2 * std::sin(2 * M_PI * 440.0 * i / rate);
    return encode(v, {});
}

struct Hostile {
    const char *name;
    QByteArray bytes;
    QString message; // a piece of the refusal
};

// Files whose headers would have the reader allocate or read what is not there.
inline QList<Hostile> hostile_files()
{
    const QByteArray frames = tone_frames();
    const QByteArray good = wav(frames, {}, 1, 16000);
    return {
        {"1 Hz", wav(frames, {}, 1, 1), QStringLiteral("不支持的采样率：1 Hz")},
        {"10 MHz", wav(frames, {}, 1, 10000000), QStringLiteral("不支持的采样率：10000000 Hz")},
        {"cut inside the format chunk", good.left(30), QStringLiteral("WAV 文件已损坏或不完整")},
        {"cut before the data chunk", good.left(36), QStringLiteral("WAV 文件已损坏或不完整")},
        {"no channels", wav(frames, {}, 0, 16000), QStringLiteral("声道数为 0")},
    };
}

} // namespace wav_files
