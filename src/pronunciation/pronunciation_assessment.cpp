#include "pronunciation/pronunciation_assessment.h"

#include "models/model_registry.h"
#include "pronunciation/gop_scoring.h"
#include "pronunciation/local_scoring.h"
#include "pronunciation/phoneme_recognizers.h"
#include "pronunciation/ssapi_eval.h"
#include "pronunciation/xfyun_eval.h"
#include "storage/settings.h"
#include "utils/app_error.h"

namespace pronunciation {
namespace {

using AssessFn = AssessmentResult (*)(const QString &, const QString &);

// The checkpoint needs a runtime this build lacks, and may not be downloaded either; the
// phone loop scores the same way with the system's model instead of failing.
AssessmentResult assess_wav2vec2_or_builtin(const QString &audio_path, const QString &reference)
{
    try {
        return phoneme_recognizers::assess_wav2vec2(audio_path, reference);
    } catch (const ModelNotAvailable &e) {
        if (e.asset_key() != QLatin1String("wav2vec2"))
            throw;
    } catch (const AppError &e) {
        if (e.message() != phoneme_recognizers::WAV2VEC2_RUNTIME_MISSING)
            throw;
    }
    return phoneme_recognizers::assess_builtin(audio_path, reference);
}

// The local choice transcribes with Whisper when it is installed. Without it, the sentence is
// known, so aligning it to the take judges each phone far better than guessing the words with
// the built-in recogniser and comparing them.
bool whisper_present() { return model_registry::is_whisper_installed(); }

AssessmentResult assess_local(const QString &audio_path, const QString &reference)
{
    return whisper_present() ? local_scoring::assess(audio_path, reference)
                             : gop_scoring::assess(audio_path, reference);
}

void prepare_local() { whisper_present() ? local_scoring::prepare() : gop_scoring::prepare(); }

struct Engine {
    const char *id;
    AssessFn assess;
    void (*prepare)(); // null: nothing to load ahead (online services)
};

const Engine ENGINES[] = {
    {"local", assess_local, prepare_local},
    {"local_transcript", local_scoring::assess, local_scoring::prepare},
    {"gop", gop_scoring::assess, gop_scoring::prepare},
    {"builtin_phoneme", phoneme_recognizers::assess_builtin, phoneme_recognizers::prepare_builtin},
    {"wav2vec2", assess_wav2vec2_or_builtin, phoneme_recognizers::prepare_builtin},
    {"xfyun", assess_xfyun, nullptr},
    {"aliyun", assess_aliyun, nullptr},
};

const Engine &engine_of(const QString &id)
{
    for (const Engine &e : ENGINES)
        if (id == QLatin1String(e.id))
            return e;
    return ENGINES[0];
}

QString engine_setting()
{
    return setting_string(load_settings(), "pronunciation_engine", QStringLiteral("local"));
}

} // namespace

QStringList engine_ids()
{
    QStringList ids;
    for (const Engine &e : ENGINES)
        ids << QString::fromLatin1(e.id);
    return ids;
}

QString engine_for(const QString &setting_value)
{
    return QString::fromLatin1(engine_of(setting_value.trimmed().toLower()).id);
}

AssessmentResult assess_with(const QString &engine, const QString &audio_path, const QString &reference)
{
    return engine_of(engine_for(engine)).assess(audio_path, reference);
}

AssessmentResult assess(const QString &audio_path, const QString &reference)
{
    return assess_with(engine_setting(), audio_path, reference);
}

void prepare_with(const QString &engine)
{
    const Engine &e = engine_of(engine_for(engine));
    if (!e.prepare)
        return;
    try {
        e.prepare();
    } catch (const std::exception &) {
        // The take's own scoring meets the same failure and shows it.
    }
}

void prepare() { prepare_with(engine_setting()); }

} // namespace pronunciation
