#include "pronunciation/wav_file.h"

#include "pronunciation/audio_convert.h"
#include "utils/app_error.h"
#include "utils/app_temp.h"
#include "utils/paths.h"
#include "utils/wav.h"

#include <QTemporaryFile>
#include <QtEndian>

QByteArray wav_bytes(const std::vector<int16_t> &samples)
{
    QByteArray pcm(qsizetype(samples.size() * 2), Qt::Uninitialized);
    qToLittleEndian<qint16>(samples.data(), qsizetype(samples.size()), pcm.data());
    return pcm16_wav(pcm, TARGET_RATE, TARGET_CHANNELS);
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
