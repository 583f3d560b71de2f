#include "pronunciation/wav_file.h"

#include "pronunciation/audio_convert.h"
#include "utils/app_error.h"
#include "utils/app_temp.h"
#include "utils/paths.h"

#include <QTemporaryFile>
#include <QtEndian>

namespace {

void put_u32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put_u16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray wav_bytes(const std::vector<int16_t> &samples)
{
    const quint32 data_size = quint32(samples.size() * 2);
    QByteArray out;
    out.reserve(int(44 + data_size));
    out.append("RIFF", 4);
    put_u32(out, 36 + data_size);
    out.append("WAVEfmt ", 8);
    put_u32(out, 16); // size of the fmt chunk
    put_u16(out, 1);  // PCM
    put_u16(out, TARGET_CHANNELS);
    put_u32(out, TARGET_RATE);
    put_u32(out, TARGET_RATE * TARGET_CHANNELS * 2);
    put_u16(out, TARGET_CHANNELS * 2);
    put_u16(out, 16);
    out.append("data", 4);
    put_u32(out, data_size);
    for (int16_t s : samples)
        put_u16(out, quint16(s));
    return out;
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
    const QByteArray bytes = wav_bytes(samples);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        throw AppError(QStringLiteral("无法保存录音：%1").arg(file.errorString()));
    }
    return file.fileName();
}
