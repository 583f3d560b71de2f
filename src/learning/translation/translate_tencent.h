#pragma once

// Tencent Cloud machine translation (TMT), signed with TC3-HMAC-SHA256.
// Credentials: translation_tencent_secret_id, translation_tencent_secret_key.

#include "utils/app_error.h"

#include <QString>

namespace translate_tencent {

inline constexpr const char *SERVICE_ID = "tencent_tmt";
inline constexpr const char *DEFAULT_BASE = "https://tmt.tencentcloudapi.com";
inline constexpr const char *SERVICE = "tmt";
inline constexpr const char *VERSION = "2018-03-21";
inline constexpr const char *ACTION = "TextTranslate";
inline constexpr const char *REGION = "ap-guangzhou";
inline constexpr int TIMEOUT_MS = 10000;

// The Authorization header for `payload` (the exact bytes sent) at `timestamp` (Unix seconds).
QString _sign(const QString &secret_id, const QString &secret_key, const QString &host, const QByteArray &payload,
              qint64 timestamp);

QString translate(const QString &text, const QString &from_lang, const QString &to_lang);
QString translate_word(const QString &word);

} // namespace translate_tencent
