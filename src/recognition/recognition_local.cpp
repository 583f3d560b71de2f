#include "recognition/recognition_local.h"

#include "models/model_registry.h"
#include "utils/app_error.h"

namespace local_whisper {
namespace {

// TODO(whisper runtime): the in-process Whisper runtime is not built into the program yet.
// This is the one place it plugs in: load the model under the shared lock, limit the CPU
// threads once, transcribe with language en / fp16 off / no previous-text conditioning, and
// return the runtime's text and non-empty segments (a runtime error gives an empty result).
// Until then every recognition that reaches the model reports it as missing, which makes
// callers offer the download and lets live subtitles say why nothing is recognised.
TimedResult run_whisper(const audio_samples::Samples &)
{
    model_registry::whisper_model_path(); // raises when no model is installed
    throw ModelNotAvailable(QStringLiteral("whisper"), model_registry::WHISPER_MISSING_MESSAGE);
}

} // namespace

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    TimedResult result = run_whisper(samples);
    result.text = result.text.trimmed();
    result.segments.removeIf([](const RecognitionSegment &s) { return s.text.trimmed().isEmpty(); });
    return result;
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe_array(samples, sample_rate).text;
}

QString recognize(const QByteArray &pcm, int sample_rate)
{
    if (pcm.isEmpty())
        throw AppError(QStringLiteral("音频为空"));
    return recognize_array(audio_samples::from_pcm16(pcm), sample_rate);
}

} // namespace local_whisper
