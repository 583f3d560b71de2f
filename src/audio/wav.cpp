#include "audio/wav.h"

#include "utils/app_temp.h"
#include "utils/ffmpeg_tool.h"
#include "utils/paths.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <optional>

namespace audio {
namespace {

constexpr quint16 FORMAT_PCM = 1;
constexpr quint16 FORMAT_FLOAT = 3;
constexpr quint16 FORMAT_EXTENSIBLE = 0xFFFE;
// A format chunk is 16, 18 or 40 bytes; anything far longer is no format chunk.
constexpr quint32 MAX_FORMAT_BYTES = 1024;

[[noreturn]] void damaged(const QString &why)
{
    throw AppError(QStringLiteral("WAV 文件已损坏或不完整：%1").arg(why));
}

[[noreturn]] void unsupported(const QString &what)
{
    throw UnsupportedAudio(QStringLiteral("无法直接读取的音频格式：%1").arg(what));
}

quint16 u16(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 u32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

Encoding encoding_of(quint16 tag, int bits)
{
    if (tag == FORMAT_PCM) {
        switch (bits) {
        case 8:
            return Encoding::UInt8;
        case 16:
            return Encoding::Int16;
        case 24:
            return Encoding::Int24;
        case 32:
            return Encoding::Int32;
        }
    } else if (tag == FORMAT_FLOAT && bits == 32) {
        return Encoding::Float32;
    }
    unsupported(QStringLiteral("编码 %1，%2 位").arg(tag).arg(bits));
}

WavFormat parse_format(const QByteArray &body)
{
    if (body.size() < 16)
        damaged(QStringLiteral("格式块太短"));
    quint16 tag = u16(body, 0);
    if (tag == FORMAT_EXTENSIBLE) {
        // The real encoding is the first two bytes of the sub-format GUID.
        if (body.size() < 40)
            damaged(QStringLiteral("扩展格式块太短"));
        tag = u16(body, 24);
    }
    WavFormat format;
    format.channels = u16(body, 2);
    const quint32 rate = u32(body, 4);
    if (format.channels < 1)
        damaged(QStringLiteral("声道数为 0"));
    if (rate < quint32(MIN_SAMPLE_RATE) || rate > quint32(MAX_SAMPLE_RATE))
        throw AppError(QStringLiteral("不支持的采样率：%1 Hz（只支持 %2–%3 Hz）")
                           .arg(rate)
                           .arg(MIN_SAMPLE_RATE)
                           .arg(MAX_SAMPLE_RATE));
    format.sample_rate = int(rate);
    // The frame size follows from channels and sample width; a block alignment that disagrees
    // is a writer's slip the other readers pass over too.
    format.encoding = encoding_of(tag, u16(body, 14));
    return format;
}

} // namespace

bool Wav::is_pcm16(int sample_rate, int channels) const
{
    return format.encoding == Encoding::Int16 && format.sample_rate == sample_rate
           && format.channels == channels;
}

Wav read_wav(QIODevice &device)
{
    const QByteArray riff = device.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        unsupported(QStringLiteral("不是 WAV 文件"));
    std::optional<WavFormat> format;
    for (;;) {
        const QByteArray header = device.read(8);
        if (header.size() < 8)
            damaged(QStringLiteral("没有音频数据"));
        const quint32 size = u32(header, 4);
        const qint64 left = device.size() - device.pos();
        if (header.startsWith("fmt ")) {
            if (size > MAX_FORMAT_BYTES || qint64(size) > left)
                damaged(QStringLiteral("格式块长度超出文件"));
            format = parse_format(device.read(size));
            device.skip(size & 1);
        } else if (header.startsWith("data")) {
            if (!format)
                damaged(QStringLiteral("音频数据前没有格式块"));
            // Only whole frames of what the file really holds.
            const qint64 frame_bytes = format->frame_bytes();
            const qint64 available = std::min<qint64>(size, left);
            Wav wav{*format, device.read(available - available % frame_bytes)};
            return wav;
        } else {
            // Some writers leave out the pad byte after a last odd-sized chunk.
            if (qint64(size) > left)
                damaged(QStringLiteral("数据块长度超出文件"));
            device.skip(std::min<qint64>(qint64(size) + (size & 1), left));
        }
    }
}

Wav read_wav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取音频文件：%1").arg(path));
    return read_wav(file);
}

Wav parse_wav(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read_wav(buffer);
}

Audio to_audio(const Wav &wav)
{
    return {mix_to_mono(wav.frames, wav.format.channels, wav.format.encoding), wav.format.sample_rate,
            wav.format.channels};
}

Audio read_wav_file(const QString &path) { return to_audio(read_wav(path)); }

Audio load_audio(const QString &path)
{
    try {
        return read_wav_file(path);
    } catch (const UnsupportedAudio &) {
        // ffmpeg reads it below
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        throw AppError(QStringLiteral("无法创建临时文件夹"));
    const QString converted = dir.filePath(QStringLiteral("16k_mono.wav"));
    convert_to_16k_mono(path, converted);
    return read_wav_file(converted);
}

QByteArray wav_bytes(const QByteArray &pcm, int sample_rate, int channels)
{
    const auto le32 = [](QByteArray &out, quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto le16 = [](QByteArray &out, quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    le32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ", 8);
    le32(out, 16); // size of the fmt chunk
    le16(out, FORMAT_PCM);
    le16(out, quint16(channels));
    le32(out, quint32(sample_rate));
    le32(out, quint32(sample_rate * channels * 2)); // bytes per second
    le16(out, quint16(channels * 2));               // bytes per frame
    le16(out, 16);
    out.append("data", 4);
    le32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

QByteArray wav_bytes(const Samples &samples, int sample_rate)
{
    return wav_bytes(to_pcm16(samples), sample_rate);
}

bool write_wav(const QString &path, const QByteArray &pcm, int sample_rate, int channels)
{
    const QByteArray bytes = wav_bytes(pcm, sample_rate, channels);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(bytes) == bytes.size();
    f.close();
    return ok && f.error() == QFile::NoError;
}

QString write_recording(const std::vector<int16_t> &samples, const QString &dir)
{
    const QString folder = dir.isEmpty() ? app_temp_dir() : dir;
    ensure_dir(folder);
    // QTemporaryFile picks the name and creates the file exclusively, so two takes in the
    // same second never share a file; the explicit mode keeps other users out of the voice.
    QTemporaryFile file(folder + QStringLiteral("/corvane_rec_XXXXXX.wav"));
    file.setAutoRemove(false);
    if (!file.open())
        throw AppError(QStringLiteral("无法保存录音：%1").arg(file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray pcm(qsizetype(samples.size() * 2), Qt::Uninitialized);
    qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), pcm.data());
    const QByteArray bytes = wav_bytes(pcm, 16000);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        throw AppError(QStringLiteral("无法保存录音：%1").arg(file.errorString()));
    }
    return file.fileName();
}

} // namespace audio
