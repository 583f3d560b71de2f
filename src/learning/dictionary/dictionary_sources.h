#pragma once

// The dictionary front: one record per word for the word card and the pronunciation panel.
// The setting `dictionary_source` chooses English only (`free_dict`, the default) or English
// plus a Chinese half (`youdao`, `iciba`, `online_translation`); the two halves are fetched
// at the same time so a slow English service never holds up the Chinese meaning. `offline`
// answers from the local index alone.
//
// The English-only source still gives Chinese: the translation engine's word when one is
// usable, else the offline dictionary's gloss, marked; a failed or unknown word (404) takes
// the offline dictionary's whole record.

#include "learning/dictionary/dictionary_entry.h"

#include <functional>
#include <optional>

namespace dictionary_sources {

inline constexpr const char *DEFAULT_SOURCE = "free_dict";
// `translation_note` of a record whose Chinese came from the offline dictionary.
inline constexpr const char *OFFLINE_GLOSS_NOTE = "离线释义";

// Where the English-only source's Chinese comes from; each may be empty (not asked).
struct ChineseSources {
    // The engine's word; throws when no engine is usable (no key, key unreadable, failing).
    std::function<QString(const QString &)> translate_word;
    // The offline record in place of a failed online answer (may build the index first).
    std::function<std::optional<DictionaryEntry>(const QString &)> offline_entry;
    // The offline record whose gloss fills a record without Chinese.
    std::function<std::optional<DictionaryEntry>(const QString &)> offline_gloss;
};

// The engine, then the offline dictionary (building its index when needed).
ChineseSources default_chinese_sources();

// Blocking; never fails (failures are text inside the record). Reads the settings each call,
// unless `source` names one. The English-only source fills its Chinese from `chinese`.
DictionaryEntry lookup(const QString &word, const QString &source = {},
                       const std::optional<ChineseSources> &chinese = default_chinese_sources());

// An English-only record made whole: a failure or a 404 becomes the offline record (the
// failure kept in `online_failure`), a record without Chinese gets the engine's word, else
// the offline gloss with `translation_note` OFFLINE_GLOSS_NOTE. Errors of a source are
// logged and the next one tried.
DictionaryEntry with_chinese(DictionaryEntry entry, const QString &word, const ChineseSources &chinese);

// Whether the record holds Chinese of its own (a translation, or a Chinese definition).
bool has_chinese(const DictionaryEntry &entry);

// Whether a record says its online source failed (rather than holding a meaning).
bool is_failure(const DictionaryEntry &entry);

// The combined record of an English and a Chinese half.
DictionaryEntry _combine(const DictionaryEntry &english, const DictionaryEntry &chinese,
                         const QString &source);

// The Chinese half made from the configured translation engine's word translation.
DictionaryEntry _translation_half(const QString &word);

} // namespace dictionary_sources
