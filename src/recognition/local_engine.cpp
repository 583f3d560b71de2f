#include "recognition/local_engine.h"

#include "recognition/recognition_builtin.h"
#include "utils/app_error.h"

namespace local_engine {

namespace {

TimedResult transcribe(const audio_samples::Samples &samples, int sample_rate,
                       builtin_recognizer::Purpose purpose)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    try {
        return local_whisper::transcribe_array(samples, sample_rate);
    } catch (const AppError &) {
        // Whisper raises only when its model is missing or will not load.
    }
    return builtin_recognizer::transcribe_array(samples, sample_rate, purpose);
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

} // namespace local_engine
