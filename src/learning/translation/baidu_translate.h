#pragma once

// Baidu general translation (the default engine and the fallback for subtitle lines).
// Credentials: baidu_translate_app_id and baidu_translate_secret.

#include "utils/app_error.h"

#include <QString>

namespace baidu_translate {

inline constexpr const char *SERVICE_ID = "baidu_translate";
inline constexpr const char *DEFAULT_BASE = "https://fanyi-api.baidu.com";
inline constexpr int TIMEOUT_MS = 10000;

// Lower-case hex MD5 of app id + query + salt + secret (UTF-8).
QString _build_sign(const QString &app_id, const QString &query, const QString &salt, const QString &secret);

QString translate(const QString &text, const QString &from_lang, const QString &to_lang);
QString translate_word(const QString &word);

} // namespace baidu_translate
