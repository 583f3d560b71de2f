#pragma once

// Chinese meanings and both phonetics from the iciba web dictionary page, read from the data
// the page embeds for its own scripts (no key needed).

#include "learning/dictionary/dictionary_entry.h"

namespace dict_iciba {

inline constexpr const char *SERVICE_ID = "iciba";
// The site answers over plain HTTP.
inline constexpr const char *DEFAULT_BASE = "http://www.iciba.com";
inline constexpr int TIMEOUT_MS = 10000;

// Never fails; a failure gives a record with "查询失败：{reason}" and source "iciba".
DictionaryEntry lookup(const QString &word);

// The record for a page already fetched (the page is untrusted text).
DictionaryEntry _parse_page(const QString &word, const QString &html);

} // namespace dict_iciba
