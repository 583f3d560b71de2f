/*
 * Routes a recognition call to one engine through a table of function pointers. A call either
 * names its engine or takes it from the settings; engine_of() finds the row and the row's function
 * does the work. Engines without a timed function still serve timed calls, with text but no
 * segments. A sound file is decoded and resampled first, then goes the same way as samples in
 * memory.
 */
#include "recognition/speech_recognition.h"

#include "audio/resample.h"
#include "audio/wav.h"
#include "recognition/recognition_builtin.h"
#include "recognition/recognition_deepgram.h"
#include "recognition/recognition_xfyun.h"
#include "storage/settings.h"
#include "utils/app_error.h"

namespace speech_recognition {
namespace {

using RecognizeArray = QString (*)(const audio_samples::Samples &, int);
using TranscribeArray = TimedResult (*)(const audio_samples::Samples &, int);

// Gives the local engine's timed function the text-only signature that the table needs; the
// segments are dropped.
QString local_recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return local_engine::transcribe_array(samples, sample_rate).text;
}

struct Engine {
    const char *id;
    RecognizeArray recognize_array;
    TranscribeArray transcribe_array; // null: text only
};

// The order is visible to callers, since engine_ids() lists the rows as they stand. An id must be
// lower case, because current_engine() lower-cases the setting before the lookup.
const Engine ENGINES[] = {
    {"local", local_recognize_array, local_engine::transcribe_array},
    {"xfyun_rt", xfyun_rt::recognize_array, nullptr},
    {"xfyun_si", xfyun_si::recognize_array, nullptr},
    {"deepgram", deepgram_asr::recognize_array, nullptr},
    {"builtin", builtin_recognizer::recognize_array, builtin_recognizer::transcribe_array},
    {"whisper", local_whisper::recognize_array, local_whisper::transcribe_array},
};

// Compares exactly, so "Whisper" is unknown here although the same word in the setting works. The
// returned reference points into the static table and stays valid.
const Engine &engine_of(const QString &engine)
{
    for (const Engine &e : ENGINES) {
        if (engine == QLatin1String(e.id))
            return e;
    }
    throw AppError(QStringLiteral("未知的语音识别引擎：%1").arg(engine));
}

} // namespace

const QStringList &engine_ids()
{
    static const QStringList ids = [] {
        QStringList out;
        for (const Engine &e : ENGINES)
            out.append(QString::fromLatin1(e.id));
        return out;
    }();
    return ids;
}

QString current_engine()
{
    const QString engine =
        setting_string(load_settings(), "speech_engine", QStringLiteral("local")).trimmed().toLower();
    // A setting of nothing but blanks trims to an empty string and means local too.
    return engine.isEmpty() ? QStringLiteral("local") : engine;
}

QString recognize_array_with(const QString &engine, const audio_samples::Samples &samples, int sample_rate)
{
    return engine_of(engine).recognize_array(samples, sample_rate);
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return recognize_array_with(current_engine(), samples, sample_rate);
}

TimedResult transcribe_array_with(const QString &engine, const audio_samples::Samples &samples,
                                  int sample_rate)
{
    const Engine &e = engine_of(engine);
    if (e.transcribe_array)
        return e.transcribe_array(samples, sample_rate);
    return {e.recognize_array(samples, sample_rate), {}};
}

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate, bool force_local)
{
    if (force_local)
        return local_engine::transcribe_array(samples, sample_rate);
    return transcribe_array_with(current_engine(), samples, sample_rate);
}

QString recognize_audio_file(const QString &path, int sample_rate)
{
    const audio::Audio audio = audio::load_audio(path);
    // With sample_rate 0 a 44100 Hz file stays at 44100. The recogniser must be told the rate the
    // samples were resampled to, hence the same value in both calls below.
    const int rate = sample_rate > 0 ? sample_rate : audio.sample_rate;
    return recognize_array(audio::resample(audio.samples, audio.sample_rate, rate), rate);
}

} // namespace speech_recognition
