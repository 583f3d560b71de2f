/*
 * Gives one record per word by running an English and a Chinese look-up side by side and merging
 * them, by filling the Chinese into an English-only record, or by asking the offline dictionary
 * alone. `lookup` normalises the word and picks the path from the source name. In the parallel
 * path, exceptions become text inside the half they hit, so the merge still gets two records. In
 * the filling path, `with_chinese` tries its sources in order and stops at the first that gives
 * Chinese.
 */
#include "learning/dictionary/dictionary_sources.h"

#include "learning/dictionary/dict_iciba.h"
#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dict_youdao.h"
#include "learning/dictionary/dictionary.h"
#include "learning/translation/translation_engine.h"
#include "storage/settings.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <functional>
#include <future>
#include <system_error>

namespace dictionary_sources {
namespace {

using Half = std::function<DictionaryEntry()>;

// An exception left in the future would come out of `get` and lose the other half too, so it
// becomes a definition with the prefix that `is_failure` looks for.
DictionaryEntry guarded(const Half &half, const QString &word)
{
    try {
        return half();
    } catch (...) {
        DictionaryEntry e;
        e.set("word", word);
        e.set("definition", QStringLiteral("查询失败：%1").arg(current_exception_message()));
        return e;
    }
}

// The task copies the `Half`, but the lambdas from `lookup` hold references to its local word, so
// both futures must be collected before `lookup` returns; `run_parallel` does that.
std::future<DictionaryEntry> start(const Half &half, const QString &word)
{
    try {
        return std::async(std::launch::async, [half, word] { return guarded(half, word); });
    } catch (const std::system_error &) {
        // No thread to be had: this half runs when it is collected.
        return std::async(std::launch::deferred, [half, word] { return guarded(half, word); });
    }
}

// Both halves on threads of their own; returns when both are done.
std::pair<DictionaryEntry, DictionaryEntry> run_parallel(const Half &english, const Half &chinese,
                                                         const QString &word)
{
    auto en = start(english, word);
    auto zh = start(chinese, word);
    return {en.get(), zh.get()};
}

bool has_cjk(const QString &text)
{
    // One character from U+4E00 to U+9FFF is enough: 书 (U+4E66) counts, while kana and full-width
    // punctuation do not.
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

std::optional<DictionaryEntry>
offline_record(const std::function<std::optional<DictionaryEntry>(const QString &)> &find,
               const QString &word)
{
    if (!find)
        return std::nullopt;
    try {
        return find(word);
    } catch (...) {
        log_error(QStringLiteral("离线词典失败：") + current_exception_message());
        return std::nullopt;
    }
}

// a if it is present and non-empty, else b.
QString either(const DictionaryEntry &a, const DictionaryEntry &b, const char *field)
{
    const QString first = a.value(field);
    return first.isEmpty() ? b.value(field) : first;
}

} // namespace

bool is_failure(const DictionaryEntry &entry)
{
    const QString definition = entry.value("definition");
    return entry.value("source") == QLatin1String("error")
           || definition.startsWith(QStringLiteral("查询失败"))
           || definition.startsWith(QStringLiteral("在线翻译失败"));
}

bool has_chinese(const DictionaryEntry &entry)
{
    return !entry.value("translation").isEmpty() || has_cjk(entry.value("definition"));
}

ChineseSources default_chinese_sources()
{
    ChineseSources s;
    s.translate_word = [](const QString &w) { return translation_engine::translate_word(w); };
    s.offline_entry = [](const QString &w) { return dict_offline::find(w); };
    s.offline_gloss = s.offline_entry;
    return s;
}

DictionaryEntry with_chinese(DictionaryEntry entry, const QString &word, const ChineseSources &chinese)
{
    // A word the online service does not know is as good as a failure: the offline one may.
    const bool unknown = entry.value("definition") == QString::fromUtf8(dictionary::NOT_FOUND_TEXT);
    if (is_failure(entry) || unknown)
        if (auto offline = offline_record(chinese.offline_entry, word)) {
            // The definition still holds the online answer here, either the error text or
            // NOT_FOUND_TEXT, and the offline record replaces everything else.
            offline->set("online_failure", entry.value("definition"));
            return *offline;
        }
    // NOT_FOUND_TEXT is itself Chinese, so an unknown word with no offline record stops here and
    // is never sent to the engine.
    if (has_chinese(entry))
        return entry;
    if (chinese.translate_word) {
        try {
            const QString t = chinese.translate_word(word);
            // An empty translation falls through to the gloss just as an exception does.
            if (!t.isEmpty()) {
                entry.set("translation", t);
                return entry;
            }
        } catch (...) {
            log_error(QStringLiteral("翻译引擎失败：") + current_exception_message());
        }
    }
    if (const auto offline = offline_record(chinese.offline_gloss, word))
        if (!offline->value("translation").isEmpty()) {
            entry.set("translation", offline->value("translation"));
            entry.set("translation_note", QString::fromUtf8(OFFLINE_GLOSS_NOTE));
        }
    return entry;
}

// The Chinese half wins for phonetics and part of speech when it has them, and its `definition`
// fills both `definition` and `translation`; the English meaning moves to `definition_en`.
DictionaryEntry _combine(const DictionaryEntry &english, const DictionaryEntry &chinese,
                         const QString &source)
{
    DictionaryEntry e;
    e.set("word", english.has("word") ? english.value("word") : chinese.value("word"));
    e.set("phonetic", either(chinese, english, "phonetic"));
    e.set_phonetics(chinese.phonetics().empty() ? english.phonetics() : chinese.phonetics());
    e.set("pos", either(chinese, english, "pos"));
    e.set("definition", chinese.value("definition"));
    e.set("definition_en", english.value("definition"));
    // Presence decides here, not content: an English `example` that is set but empty still beats
    // the Chinese one.
    e.set("example", english.has("example") ? english.value("example") : chinese.value("example"));
    e.set("translation", chinese.value("definition"));
    e.set("source", source);
    return e;
}

DictionaryEntry _translation_half(const QString &word)
{
    DictionaryEntry e;
    e.set("word", word);
    try {
        // The translation goes into `definition` because `_combine` reads the Chinese from there.
        e.set("definition", translation_engine::translate_word(word));
    } catch (...) {
        e.set("definition", QStringLiteral("在线翻译失败：%1").arg(current_exception_message()));
    }
    e.set("source", QStringLiteral("online_translation"));
    return e;
}

DictionaryEntry lookup(const QString &raw_word, const QString &chosen,
                       const std::optional<ChineseSources> &fill)
{
    const QString source = chosen.isEmpty() ? setting_string(load_settings(), "dictionary_source",
                                                             QString::fromLatin1(DEFAULT_SOURCE))
                                            : chosen;
    // Every source gets the same trimmed lower-case key, so " Book" and "book" ask for one word.
    const QString word = raw_word.trimmed().toLower();
    if (word.isEmpty()) {
        DictionaryEntry e;
        e.set("word", {});
        e.set("definition", QStringLiteral("请输入单词"));
        return e;
    }
    if (source == QLatin1String(dict_offline::SOURCE_ID))
        return dict_offline::lookup(word);
    const Half english = [&] { return dictionary::lookup(word); };
    Half chinese;
    // A name that matches none of the three gets the English-only answer, so an unknown setting
    // still works; with `fill` empty, that record is returned without added Chinese.
    if (source == QLatin1String("youdao"))
        chinese = [&] { return dict_youdao::lookup(word); };
    else if (source == QLatin1String("iciba"))
        chinese = [&] { return dict_iciba::lookup(word); };
    else if (source == QLatin1String("online_translation"))
        chinese = [&] { return _translation_half(word); };
    else
        return fill ? with_chinese(dictionary::lookup(word), word, *fill) : dictionary::lookup(word);
    const auto [en, zh] = run_parallel(english, chinese, word);
    return _combine(en, zh, source);
}

} // namespace dictionary_sources
