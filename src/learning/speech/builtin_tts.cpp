/*
 * Speaks a word offline by running the flite program and caching the WAV it writes. speak gives
 * tts_common::cached a lambda that finds the program, runs it on the partial file and turns the
 * different ways it can fail into separate messages. A run that succeeds but yields near-silence
 * also counts as a failure, so silence is not kept as a pronunciation.
 */
#include "learning/speech/builtin_tts.h"

#include "audio/wav.h"
#include "learning/speech/tts_common.h"
#include "utils/app_error.h"

#include <QFile>
#include <QStandardPaths>

#include <cstdlib>

namespace builtin_tts {

namespace {

// The 16-bit samples of the WAV file this engine writes.
QByteArray wav_samples(const QString &path) { return audio::read_wav(path).frames; }

} // namespace

// PATH is searched at each call, so a flite installed during the run is found.
QString _find_runtime()
{
    return QStandardPaths::findExecutable(QString::fromLatin1(PROGRAM));
}

// Reads the bytes as little-endian signed samples and stops at the first loud one. Empty input
// gives false, and an odd last byte is ignored.
bool has_sound(const QByteArray &pcm)
{
    constexpr int threshold = 328;   // about 1 % of full scale
    const auto *samples = reinterpret_cast<const uchar *>(pcm.constData());
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        // Bytes 0x48 0x01 make 328, which is still silence; 0x49 0x01 make 329, which is sound.
        const qint16 v = qint16(quint16(samples[i]) | quint16(samples[i + 1]) << 8);
        // Widening to int first lets -32768 have an absolute value.
        if (std::abs(int(v)) > threshold)
            return true;
    }
    return false;
}

QString speak(const QString &word)
{
    const QString path = tts_common::cache_path(QStringLiteral("builtin_"), word, QStringLiteral(".wav"));
    return tts_common::cached(
        path, 1024,
        [&](const QString &partial) {
            const QString program = _find_runtime();
            if (program.isEmpty())
                throw AppError(QStringLiteral("内置离线语音不可用（未安装 flite）"));
            // The text travels as one argument of its own, right after -t, so nothing in it is
            // read as an option or a file name.
            const QStringList args = {QStringLiteral("-voice"), QString::fromLatin1(VOICE), QStringLiteral("-o"),
                                      partial, QStringLiteral("-t"), word};
            const tts_common::ProcessResult r =
                tts_common::run_process(program, args, {}, tts_common::timings().process_ms);
            // The order matters: an exit code means something only for a program that started and
            // ended by itself.
            if (!r.started)
                throw AppError(QStringLiteral("无法启动内置离线语音"));
            if (r.timed_out)
                throw AppError(QStringLiteral("内置离线语音合成超时"));
            if (r.crashed || r.exit_code != 0)
                throw AppError(QStringLiteral("内置离线语音合成失败（退出码 %1）").arg(r.exit_code));
            // Samples are read only from a file that looks like a WAV; another file is left to the
            // check passed to cached, with its own message.
            if (tts_common::looks_like_wav(partial) && !has_sound(wav_samples(partial)))
                throw AppError(QStringLiteral("内置离线语音无法朗读这段文字"));
        },
        QStringLiteral("内置离线语音生成文件异常"), [](const QString &p) { return tts_common::looks_like_wav(p); });
}

} // namespace builtin_tts
