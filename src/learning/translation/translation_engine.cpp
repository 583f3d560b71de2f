/*
 * Routes translation requests to one of several engines by id and adds a word cache, retries and a
 * fallback to Baidu. translate() and translate_word() call the chosen engine directly and let its
 * exceptions through. The fallback functions try the chosen engine and then Baidu, each through
 * attempt_twice(), and report failure in the outcome instead of throwing. Engines that time out
 * are rested for a while, which only the fallback path consults. The cache and the rests are
 * process-wide, each behind its own mutex.
 */
#include "learning/translation/translation_engine.h"

#include "learning/translation/baidu_translate.h"
#include "learning/translation/translate_deepl.h"
#include "learning/translation/translate_opus.h"
#include "learning/translation/translate_tencent.h"
#include "learning/translation/translate_xfyun.h"
#include "learning/translation/translate_xiaoniu.h"
#include "services/service_request.h"
#include "storage/settings.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"
#include "utils/service_clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace translation_engine {
namespace {

// Keyed by engine id and lower-cased word, so switching engines does not bring back another
// engine's answer.
struct WordCache {
    std::mutex mutex;
    std::map<std::pair<QString, QString>, QString> words;
};

WordCache &word_cache()
{
    static WordCache c;
    return c;
}

// Ids are compared in lower case without surrounding spaces: " DeepL " becomes "deepl", and a
// blank id becomes the default engine.
QString normalise_engine(const QString &id)
{
    const QString engine = id.trimmed().toLower();
    return engine.isEmpty() ? QString::fromLatin1(DEFAULT_ENGINE) : engine;
}

// Only a truly empty argument means the engine from the settings. A string of spaces goes to
// normalise_engine() and gives the default engine instead.
QString chosen_engine(const QString &engine)
{
    return engine.isEmpty() ? configured_engine() : normalise_engine(engine);
}

// The returned reference stays valid because the table is a static that is never changed. An id
// missing from it throws.
const Engine &find_engine(const QString &id)
{
    for (const Engine &engine : _engines())
        if (id == QLatin1String(engine.id))
            return engine;
    throw AppError(QStringLiteral("未知的在线翻译引擎：%1").arg(id));
}

// Engines that just timed out, with when they may be tried again and what they said. While
// the network is down every subtitle line would otherwise wait out the full time-out again.
struct Rests {
    std::mutex mutex;
    std::map<QString, std::pair<QDateTime, QString>> until;
};

Rests &rests()
{
    static Rests r;
    return r;
}

// The message of a resting engine, or nothing when it may be tried (the end of a rest is
// logged once).
std::optional<QString> resting(const QString &engine)
{
    Rests &r = rests();
    std::lock_guard lock(r.mutex);
    const auto it = r.until.find(engine);
    if (it == r.until.end())
        return std::nullopt;
    if (service_clock::now_utc() < it->second.first)
        return it->second.second;
    r.until.erase(it);
    log_info(QStringLiteral("[Translate] %1 暂停结束，重新尝试").arg(engine));
    return std::nullopt;
}

void rest(const QString &engine, const QString &message)
{
    Rests &r = rests();
    std::lock_guard lock(r.mutex);
    r.until[engine] = {service_clock::now_utc().addSecs(TIMEOUT_REST_S), message};
    log_info(QStringLiteral("[Translate] %1 请求超时，%2 秒内不再尝试").arg(engine).arg(TIMEOUT_REST_S));
}

// One stage of the fallback: two attempts with a short pause between them. False when both
// failed (the failure is logged with the stage's tag and kept in `error`). A time-out rests
// the engine at once: a second try would only wait the same time-out again.
template <typename Call>
bool attempt_twice(const QString &tag, const QString &engine, Call call, QString &result, QString &error)
{
    // A resting engine is not called at all; the message from its time-out is reported again.
    if (const auto message = resting(engine)) {
        error = *message;
        return false;
    }
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            // Success does not clear `error`, so it may still hold the message of an earlier
            // failed attempt.
            result = call();
            return true;
        } catch (const service_request::TransportFailure &e) {
            // Transport failures other than time-outs go on to the pause and the second attempt,
            // like the errors caught below.
            error = e.message();
            if (e.timed_out()) {
                rest(engine, error);
                break;
            }
        } catch (...) {
            error = current_exception_message();
        }
        // The pause comes only between the attempts, never after the last one.
        if (attempt == 1)
            service_clock::sleep_for(std::chrono::milliseconds(500));
    }
    log_info(QStringLiteral("[Translate] %1失败: %2").arg(tag, error));
    return false;
}

} // namespace

const std::vector<Engine> &_engines()
{
    static const std::vector<Engine> engines = {
        {"baidu", baidu_translate::translate, baidu_translate::translate_word},
        {"xfyun", translate_xfyun::translate, translate_xfyun::translate_word},
        {"xiaoniu", translate_xiaoniu::translate, translate_xiaoniu::translate_word},
        {"tencent", translate_tencent::translate, translate_tencent::translate_word},
        {"deepl", translate_deepl::translate, translate_deepl::translate_word},
        {"opus", translate_opus::translate, translate_opus::translate_word},
    };
    return engines;
}

QString configured_engine()
{
    return normalise_engine(setting_string(load_settings(), "translation_engine", QString::fromLatin1(DEFAULT_ENGINE)));
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang, const QString &engine)
{
    return find_engine(chosen_engine(engine)).translate(text, from_lang, to_lang);
}

QString translate_word(const QString &word, const QString &engine)
{
    const QString id = chosen_engine(engine);
    // " Apple " and "apple" share one entry, but the engine receives the word as it was given.
    const auto key = std::make_pair(id, word.trimmed().toLower());
    WordCache &cache = word_cache();
    {
        // The lock is released before the engine is called, so a slow request does not hold up
        // other lookups. Two threads may then ask for the same new word at once, and the later
        // answer overwrites the earlier.
        std::lock_guard lock(cache.mutex);
        const auto it = cache.words.find(key);
        if (it != cache.words.end() && !it->second.isEmpty())
            return it->second;
    }
    const QString result = find_engine(id).translate_word(word);
    // Empty answers are not stored, so the next lookup asks the engine again.
    if (!result.isEmpty()) {
        std::lock_guard lock(cache.mutex);
        cache.words[key] = result;
    }
    return result;
}

FallbackOutcome translate_with_fallback_outcome(const QString &raw_text, const QString &from_lang,
                                                const QString &to_lang, const QString &engine)
{
    FallbackOutcome outcome;
    try {
        const QString text = raw_text.trimmed();
        // Blank input counts as success with empty text and calls no engine.
        if (text.isEmpty()) {
            outcome.ok = true;
            return outcome;
        }
        const QString id = chosen_engine(engine);
        // The second stage runs only if the first fails. With Baidu already chosen, a time-out
        // makes the second stage return at once because the engine is resting, while other errors
        // can lead to four calls in all.
        outcome.ok = attempt_twice(QStringLiteral("配置的翻译引擎"), id,
                                   [&] { return translate(text, from_lang, to_lang, id); }, outcome.text,
                                   outcome.last_error)
                     || attempt_twice(QStringLiteral("百度翻译兜底"), QStringLiteral("baidu"),
                                      [&] { return baidu_translate::translate(text, from_lang, to_lang); },
                                      outcome.text, outcome.last_error);
    } catch (...) {
        // Nothing above is meant to escape (a failed allocation, say); the line simply stays
        // untranslated.
        outcome.ok = false;
    }
    if (!outcome.ok)
        outcome.text.clear();
    return outcome;
}

QString translate_with_fallback(const QString &text, const QString &from_lang, const QString &to_lang,
                                const QString &engine)
{
    // Empty text can mean either blank input or failure; callers that must tell them apart need
    // the outcome version.
    return translate_with_fallback_outcome(text, from_lang, to_lang, engine).text;
}

void _clear_rests()
{
    Rests &r = rests();
    std::lock_guard lock(r.mutex);
    r.until.clear();
}

void _clear_word_cache()
{
    WordCache &cache = word_cache();
    std::lock_guard lock(cache.mutex);
    cache.words.clear();
}

} // namespace translation_engine
