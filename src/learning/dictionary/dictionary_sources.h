#pragma once

// The dictionary front: one record per word for the word card and the pronunciation panel.
// The setting `dictionary_source` chooses English only (`free_dict`, the default) or English
// plus a Chinese half (`youdao`, `iciba`, `online_translation`); the two halves are fetched
// at the same time so a slow English service never holds up the Chinese meaning. `offline`
// answers from the local index alone.

#include "learning/dictionary/dictionary_entry.h"

namespace dictionary_sources {

inline constexpr const char *DEFAULT_SOURCE = "free_dict";

// Blocking; never fails (failures are text inside the record). Reads the settings each call,
// unless `source` names one.
DictionaryEntry lookup(const QString &word, const QString &source = {});

// Whether a record says its online source failed (rather than holding a meaning).
bool is_failure(const DictionaryEntry &entry);

// The combined record of an English and a Chinese half.
DictionaryEntry _combine(const DictionaryEntry &english, const DictionaryEntry &chinese,
                         const QString &source);

// The Chinese half made from the configured translation engine's word translation.
DictionaryEntry _translation_half(const QString &word);

} // namespace dictionary_sources
