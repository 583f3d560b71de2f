#include "cli/cli_common.h"

#include "audio/resample.h"
#include "audio/wav.h"
#include "recognition/speech_recognition.h"
#include "utils/app_error.h"

#include <QFileInfo>

namespace {

using Json = nlohmann::ordered_json;

// The file as 16 kHz mono samples, whatever its format, rate and channels.
audio_samples::Samples load_16k_mono(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("找不到音频文件：%1").arg(path));
    const audio::Audio audio = audio::load_audio(path);
    return audio::resample(audio.samples, audio.sample_rate, audio_samples::SAMPLE_RATE);
}

} // namespace

int cmd_transcribe(const QStringList &args)
{
    QString engine;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--engine")) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--engine 需要一个引擎名"));
            engine = args[++i].trimmed().toLower();
            if (engine == QLatin1String("xfyun")) // the dictation engine; xfyun_si names the other
                engine = QStringLiteral("xfyun_rt");
            if (!speech_recognition::engine_ids().contains(engine))
                throw UsageError(
                    QStringLiteral("未知的语音识别引擎: %1（可选: %2）")
                        .arg(engine, speech_recognition::engine_ids().join(QStringLiteral(", "))));
        } else if (a.startsWith(QLatin1String("--"))) {
            throw UsageError(QStringLiteral("未知选项: %1").arg(a));
        } else {
            files << a;
        }
    }
    if (files.size() != 1)
        throw UsageError(QStringLiteral("transcribe 需要一个音频文件"));

    const audio_samples::Samples samples = load_16k_mono(files[0]);
    if (engine.isEmpty())
        engine = speech_recognition::current_engine();
    const TimedResult result = speech_recognition::transcribe_array_with(engine, samples);

    Json segments = Json::array();
    for (const RecognitionSegment &s : result.segments)
        segments.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text.toStdString()}});
    print_json(
        {{"engine", engine.toStdString()}, {"text", result.text.toStdString()}, {"segments", segments}});
    return CLI_OK;
}
