/*
 * Declares the NiuTrans engine with the same two function signatures as the other online engines,
 * so the engine table can point to either directly.
 */
#pragma once

// NiuTrans. Credential: translation_xiaoniu_api_key.

#include "utils/app_error.h"

#include <QString>

namespace translate_xiaoniu {

inline constexpr const char *SERVICE_ID = "niutrans";
inline constexpr const char *DEFAULT_BASE = "https://api.niutrans.com";
inline constexpr int TIMEOUT_MS = 10000;

QString translate(const QString &text, const QString &from_lang, const QString &to_lang);
QString translate_word(const QString &word);

} // namespace translate_xiaoniu
