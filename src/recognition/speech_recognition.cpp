#include "recognition/speech_recognition.h"

#include "recognition/recognition_deepgram.h"
#include "recognition/recognition_xfyun.h"
#include "storage/settings.h"
#include "utils/app_error.h"

namespace speech_recognition {
namespace {

using RecognizeArray = QString (*)(const audio_samples::Samples &, int);

struct Engine {
    const char *id;
    RecognizeArray recognize_array;
};

const Engine ENGINES[] = {
    {"local", local_whisper::recognize_array},
    {"xfyun_rt", xfyun_rt::recognize_array},
    {"xfyun_si", xfyun_si::recognize_array},
    {"deepgram", deepgram_asr::recognize_array},
};

bool is_local(const QString &engine) { return engine == QLatin1String("local"); }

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
    return engine.isEmpty() ? QStringLiteral("local") : engine;
}

QString recognize_array_with(const QString &engine, const audio_samples::Samples &samples, int sample_rate)
{
    for (const Engine &e : ENGINES) {
        if (engine == QLatin1String(e.id))
            return e.recognize_array(samples, sample_rate);
    }
    throw AppError(QStringLiteral("未知的语音识别引擎：%1").arg(engine));
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return recognize_array_with(current_engine(), samples, sample_rate);
}

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate, bool force_local)
{
    if (force_local)
        return local_whisper::transcribe_array(samples, sample_rate);
    const QString engine = current_engine();
    if (is_local(engine))
        return local_whisper::transcribe_array(samples, sample_rate);
    return {recognize_array_with(engine, samples, sample_rate), {}};
}

QString recognize_audio_file(const QString &path, int sample_rate)
{
    const audio_samples::WavAudio audio = audio_samples::read_wav_file(path);
    const int rate = sample_rate > 0 ? sample_rate : audio.sample_rate;
    return recognize_array(audio_samples::resample_pick(audio.samples, audio.sample_rate, rate), rate);
}

} // namespace speech_recognition
