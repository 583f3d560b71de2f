#pragma once

// Chinese meanings and both phonetics from the Youdao web dictionary page (no key needed).

#include "learning/dictionary/dictionary_entry.h"

namespace dict_youdao {

inline constexpr const char *SERVICE_ID = "youdao_dict";
inline constexpr const char *DEFAULT_BASE = "https://dict.youdao.com";
inline constexpr int TIMEOUT_MS = 5000;

// Never fails; a failure gives a record with "查询失败：{reason}" and source "youdao".
DictionaryEntry lookup(const QString &word);

// The record for a page already fetched (the page is untrusted text).
DictionaryEntry _parse_page(const QString &word, const QString &html);

} // namespace dict_youdao
