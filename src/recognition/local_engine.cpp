#include "recognition/local_engine.h"

#include "recognition/recognition_builtin.h"
#include "recognition/whisper_runtime.h"
#include "utils/app_error.h"

namespace local_engine {

namespace {

TimedResult transcribe(const audio_samples::Samples &samples, int sample_rate,
                       builtin_recognizer::Purpose purpose)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    TimedResult result;
    try {
        result = purpose == builtin_recognizer::Purpose::Scoring
                     ? local_whisper::transcribe_for_scoring(samples, sample_rate)
                     : local_whisper::transcribe_array(samples, sample_rate);
        result.recognizer = QStringLiteral("whisper");
        return result;
    } catch (const AppError &) {
        // Whisper raises only when its model is missing or will not load.
    }
    result = builtin_recognizer::transcribe_array(samples, sample_rate, purpose);
    result.recognizer = QStringLiteral("builtin");
    return result;
}

} // namespace

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe(samples, sample_rate, builtin_recognizer::Purpose::Subtitles);
}

TimedResult transcribe_for_scoring(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe(samples, sample_rate, builtin_recognizer::Purpose::Scoring);
}

void prepare_for_scoring()
{
    try {
        WhisperLock held(whisper_runtime::whisper_lock());
        whisper_runtime::load_whisper_model(held);
        return;
    } catch (const AppError &) {
        // No Whisper model that loads: the built-in recogniser will answer, as in transcribe().
    }
    builtin_recognizer::prepare(builtin_recognizer::Purpose::Scoring);
}

} // namespace local_engine
