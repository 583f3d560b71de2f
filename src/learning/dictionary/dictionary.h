#pragma once

// The English half of a look-up: the Free Dictionary API behind a permanent cache
// (~/CorvaneDesktop/cache/dict_cache.json). Answers that a word is unknown or has no meanings
// are kept too, so they are never asked again; failures are not kept.

#include "learning/dictionary/dictionary_entry.h"

namespace dictionary {

inline constexpr const char *SERVICE_ID = "free_dictionary";
inline constexpr const char *DEFAULT_BASE = "https://api.dictionaryapi.dev";
inline constexpr int TIMEOUT_MS = 5000;
// The definition of a word the service does not know (its 404), as the cache keeps it.
inline constexpr const char *NOT_FOUND_TEXT = "在线词典未找到该词";

// Never fails: every failure is text in `definition` with `source` "error".
DictionaryEntry lookup(const QString &word);

// One request to the service, bypassing the cache.
DictionaryEntry _query_online(const QString &word);

// The cache file's path.
QString cache_path();

// Forgets the in-memory cache, so the next look-up reads the file again (a new run).
void _reset_cache();

} // namespace dictionary
