#include "utils/wav.h"

#include <QtEndian>

namespace {

void append_le32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void append_le16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray pcm16_wav(const QByteArray &pcm, int sample_rate, int channels)
{
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    append_le32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    append_le32(out, 16); // size of the fmt chunk
    append_le16(out, 1);  // PCM
    append_le16(out, quint16(channels));
    append_le32(out, quint32(sample_rate));
    append_le32(out, quint32(sample_rate * channels * 2)); // bytes per second
    append_le16(out, quint16(channels * 2));               // bytes per frame
    append_le16(out, 16);
    out.append("data", 4);
    append_le32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}
