#include "ui/dialogs/settings_probe.h"

#include "ai/ai_chat_client.h"
#include "ai/ai_providers.h"
#include "audio/wav.h"
#include "learning/dictionary/dict_iciba.h"
#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dict_youdao.h"
#include "learning/dictionary/dictionary.h"
#include "learning/speech/edge_tts.h"
#include "learning/speech/tts.h"
#include "learning/translation/translation_engine.h"
#include "pronunciation/ssapi_eval.h"
#include "pronunciation/xfyun_eval.h"
#include "recognition/speech_recognition.h"
#include "utils/app_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace settings_probe {
namespace {

const QString PROBE_WORD = QStringLiteral("hello");
const QString PROBE_SENTENCE = QStringLiteral("Good morning, how are you?");

using Run = void (*)();

void translate_with(const QString &engine)
{
    translation_engine::translate(PROBE_SENTENCE, QStringLiteral("en"), QStringLiteral("zh"), engine);
}

// The dictionary front fetches its halves on threads of its own, which would not see the
// trial values; the chosen source's client is asked directly instead.
void probe_dictionary()
{
    const QString source = setting_string(load_settings(), "dictionary_source", QStringLiteral("free_dict"));
    if (source == QLatin1String("online_translation")) {
        translation_engine::translate(PROBE_WORD, QStringLiteral("en"), QStringLiteral("zh"));
        return;
    }
    DictionaryEntry entry;
    if (source == QLatin1String("youdao"))
        entry = dict_youdao::lookup(PROBE_WORD);
    else if (source == QLatin1String("iciba"))
        entry = dict_iciba::lookup(PROBE_WORD);
    else if (source == QLatin1String(dict_offline::SOURCE_ID))
        entry = dict_offline::lookup(PROBE_WORD);
    else
        entry = dictionary::_query_online(PROBE_WORD);
    // These clients never throw: a failure is the text of the definition.
    const QString definition = entry.value("definition");
    if (entry.value("source") == QLatin1String("error") || definition.startsWith(QStringLiteral("查询失败")))
        throw AppError(definition);
}

// Edge alone: asking the voice front for "edge" runs the whole chain, which would answer from
// the offline voice when Edge is down.
QString speak_once(const QString &engine)
{
    return engine == QLatin1String("edge") ? edge_tts::speak(PROBE_WORD) : tts::speak(PROBE_WORD, engine);
}

// A voice answers from its file cache without asking anybody; a file older than this probe
// is dropped and the word asked for again, so the probe always reaches the service.
void probe_voice(const char *key, const char *fallback)
{
    const QString engine = setting_string(load_settings(), key, QString::fromLatin1(fallback));
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QString path = speak_once(engine);
    if (QFileInfo(path).lastModified().toUTC() < started) {
        QFile::remove(path);
        speak_once(engine);
    }
}

// One second of silence is enough for the service to check the credentials and the request;
// whatever it hears in it does not matter.
void recognize_with(const QString &engine)
{
    speech_recognition::recognize_array_with(engine, audio_samples::Samples(audio_samples::SAMPLE_RATE));
}

// The iFlytek group serves two engines; the one chosen in the dialog is tried, dictation when
// the choice is not an iFlytek one.
void probe_xfyun_recognition()
{
    const QString engine = speech_recognition::current_engine();
    recognize_with(engine == QLatin1String("xfyun_si") ? engine : QStringLiteral("xfyun_rt"));
}

// Half a second of silence scored against a one-word line: enough for the service to check
// the credentials and the request. A service that answered "nothing was said" has accepted
// both, so that answer counts as reachable.
void evaluate_with(AssessmentResult (*assess)(const QString &, const QString &))
{
    const QString path = audio::write_recording(std::vector<int16_t>(8000));
    const auto cleanup = qScopeGuard([&] { QFile::remove(path); });
    try {
        assess(path, PROBE_WORD);
    } catch (const AppError &e) {
        if (!e.message().startsWith(QStringLiteral("未识别到有效语音")))
            throw;
    }
}

struct Entry {
    const char *id;
    Run run; // nullptr: no client for this service in the program yet
};

// The one place that knows which client answers which group.
const Entry PROBES[] = {
    {AI, [] { ai::probe(ai::active_profile(load_settings())); }},
    {"translation_baidu", [] { translate_with(QStringLiteral("baidu")); }},
    {"translation_xfyun", [] { translate_with(QStringLiteral("xfyun")); }},
    {"translation_xiaoniu", [] { translate_with(QStringLiteral("xiaoniu")); }},
    {"translation_tencent", [] { translate_with(QStringLiteral("tencent")); }},
    {"translation_deepl", [] { translate_with(QStringLiteral("deepl")); }},
    {SPEECH_XFYUN, probe_xfyun_recognition},
    {SPEECH_DEEPGRAM, [] { recognize_with(QStringLiteral("deepgram")); }},
    {EVALUATION_ALIYUN, [] { evaluate_with(assess_aliyun); }},
    {EVALUATION_XFYUN, [] { evaluate_with(assess_xfyun); }},
    {DICTIONARY, probe_dictionary},
    {WORD_VOICE, [] { probe_voice("tts_engine", "auto"); }},
    {SENTENCE_VOICE, [] { probe_voice("sentence_tts_engine", "edge"); }},
};

} // namespace

QString run(const QString &probe, const Settings &values)
{
    for (const Entry &e : PROBES) {
        if (probe != QLatin1String(e.id))
            continue;
        if (!e.run)
            throw AppError(NOT_BUILT_IN);
        ScopedSettingsOverlay overlay(values);
        e.run();
        return AVAILABLE;
    }
    throw AppError(NOT_BUILT_IN);
}

} // namespace settings_probe
