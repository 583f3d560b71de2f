/*
 * Answers recognition requests with the in-process Whisper model. The public functions all lead to
 * one transcribe, which returns early for audio that is too short, resamples the rest, runs the
 * model and tidies the text. Scoring takes the same path but infers in a state of its own.
 */
#include "recognition/recognition_local.h"

#include "audio/resample.h"
#include "models/model_registry.h"
#include "recognition/whisper_runtime.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

namespace local_whisper {
namespace {

// A missing or unloadable model raises (callers offer the download); a failure of the runtime
// itself gives an empty result, like silence.
TimedResult run_whisper(const audio_samples::Samples &samples, bool own_state)
{
    try {
        // Tested before the lock is taken: transcribe_own_state locks the same non-re-entrant
        // mutex when the model is not loaded yet, so holding it here would deadlock.
        if (own_state)
            return whisper_runtime::transcribe_own_state(samples);
        WhisperLock held(whisper_runtime::whisper_lock());
        return whisper_runtime::transcribe(held, samples);
    } catch (const ModelNotAvailable &) {
        // Must stay ahead of the broader handler, so that a missing model reaches the caller
        // instead of becoming an empty result.
        throw;
    } catch (const std::exception &e) {
        log_error(QStringLiteral("本地 Whisper 识别失败：%1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

TimedResult transcribe(const audio_samples::Samples &samples, int sample_rate, bool own_state)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    // The runtime hears 16 kHz only.
    TimedResult result =
        run_whisper(audio::resample(samples, sample_rate, audio_samples::SAMPLE_RATE), own_state);
    result.text = result.text.trimmed();
    result.segments.removeIf([](const RecognitionSegment &s) { return s.text.trimmed().isEmpty(); });
    return result;
}

} // namespace

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe(samples, sample_rate, false);
}

TimedResult transcribe_for_scoring(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe(samples, sample_rate, true);
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe_array(samples, sample_rate).text;
}

QString recognize(const QByteArray &pcm, int sample_rate)
{
    if (pcm.isEmpty())
        throw AppError(QStringLiteral("音频为空"));
    return recognize_array(audio::from_pcm16(pcm), sample_rate);
}

} // namespace local_whisper
