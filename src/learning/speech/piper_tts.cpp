/*
 * Turns a word into a WAV file by feeding it to an installed piper program and wrapping the raw
 * samples it returns. A valid cached clip is returned before any voice lookup, so a word
 * synthesized earlier still works when the model or program is gone. Otherwise load_voice finds
 * the model, program and phoneme data, keeps them in a slot shared by all threads, and
 * tts_common::cached runs the synthesis into a partial file.
 */
#include "learning/speech/piper_tts.h"

#include "audio/wav.h"
#include "learning/speech/tts_common.h"
#include "utils/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <optional>

namespace piper_tts {

namespace {

struct Voice {
    QString model;
    QString runtime;
    QString phoneme_data;   // empty: the program's own
};

std::mutex &voice_mutex()
{
    static std::mutex m;
    return m;
}

std::optional<Voice> &voice_slot()
{
    static std::optional<Voice> voice;
    return voice;
}

QString program_dir()
{
    // applicationDirPath needs an application object; without one the folder comes from the
    // running executable's own link. The last path part is cut off, so /opt/app/bin/tool gives
    // /opt/app/bin.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

// Looked up once per run; a missing model or program is looked for again next time, so a
// download made meanwhile is picked up.
Voice load_voice()
{
    // Held through the whole lookup, so threads that arrive together search the disk one after
    // another and the later ones find the slot filled.
    std::lock_guard lock(voice_mutex());
    if (voice_slot())
        return *voice_slot();
    Voice v;
    v.model = _find_model_file();
    if (v.model.isEmpty())
        throw ModelMissing();
    v.runtime = _find_runtime();
    if (v.runtime.isEmpty())
        throw AppError(QStringLiteral("本地 Piper 语音程序未安装（找不到 piper），无法使用本地发音。"));
    const QString data = program_dir() + QStringLiteral("/piper/espeak-ng-data");
    if (QFileInfo(data).isDir())
        v.phoneme_data = data;
    voice_slot() = v;
    return v;
}

} // namespace

ModelMissing::ModelMissing()
    : ModelNotAvailable(QStringLiteral("piper"), QStringLiteral("本地 Piper 发音模型未下载。可在「设置 → 下载本地模型」中下载；"
                              "不影响在线发音（Edge / 有道 / 百度 / gTTS）。"))
{
}

QStringList _model_search_dirs()
{
    QStringList dirs;
    for (const QString &base : model_registry::search_bases())
        dirs << base + QLatin1Char('/') + model_registry::PIPER_DIRNAME;
    return dirs;
}

QString _find_model_file()
{
    // Folder order outranks name order: both names are tried in one folder before the next folder
    // is looked at. An empty file is passed over, so it cannot hide a usable model further on.
    for (const QString &dir : _model_search_dirs())
        for (const char *name : MODEL_FILES) {
            const QFileInfo info(dir + QLatin1Char('/') + QLatin1String(name));
            if (info.isFile() && info.size() > 0)
                return info.absoluteFilePath();
        }
    return {};
}

QString _find_runtime()
{
    const QFileInfo beside(program_dir() + QStringLiteral("/piper/piper"));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("piper"));
}

void _reset_voice()
{
    // A synthesis already running is not affected, because speak works on its own copy of the
    // voice.
    std::lock_guard lock(voice_mutex());
    voice_slot().reset();
}

QString speak(const QString &word)
{
    const QString path = tts_common::cache_path(QStringLiteral("piper_"), word, QStringLiteral(".wav"));
    if (tts_common::is_valid_cache_file(path, 256))
        return path;
    const Voice voice = load_voice();
    return tts_common::cached(
        path, 256,
        [&](const QString &partial) {
            QStringList args = {QStringLiteral("--model"), voice.model, QStringLiteral("--output_raw")};
            if (!voice.phoneme_data.isEmpty())
                args << QStringLiteral("--espeak_data") << voice.phoneme_data;
            // One line of text is one utterance.
            QString line = word;
            line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            const tts_common::ProcessResult r =
                tts_common::run_process(voice.runtime, args, line.toUtf8() + '\n', tts_common::timings().process_ms);
            // The order of these checks matters: exit_code is still -1 after a failed start or a
            // time-out, so testing it first would hide the real cause.
            if (!r.started)
                throw AppError(QStringLiteral("无法启动本地 Piper 语音程序"));
            if (r.timed_out)
                throw AppError(QStringLiteral("Piper 合成超时"));
            if (r.crashed || r.exit_code != 0)
                throw AppError(QStringLiteral("Piper 合成失败（退出码 %1）").arg(r.exit_code));
            // Samples are two bytes each; an odd tail is a cut-off sample, not sound.
            QByteArray pcm = r.output;
            // Clearing the lowest bit rounds down to an even size: 4411 bytes become 4410, and
            // 4410 stay as they are.
            pcm.truncate(pcm.size() & ~qsizetype(1));
            if (!audio::write_wav(partial, pcm, SAMPLE_RATE))
                throw AppError(QStringLiteral("无法写入发音文件"));
        },
        QStringLiteral("Piper 生成文件异常"));
}

} // namespace piper_tts
