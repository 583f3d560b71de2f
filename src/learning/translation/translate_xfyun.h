#pragma once

// iFlytek machine translation. Credentials: translation_xfyun_app_id, translation_xfyun_api_key,
// translation_xfyun_api_secret; translation_xfyun_host and translation_xfyun_path may move it.

#include "utils/app_error.h"

#include <QString>

namespace translate_xfyun {

inline constexpr const char *SERVICE_ID = "xfyun_translate";
inline constexpr const char *DEFAULT_HOST = "ntrans.xfyun.cn";
inline constexpr const char *DEFAULT_PATH = "/v2/ots";
inline constexpr int TIMEOUT_MS = 10000;

QString translate(const QString &text, const QString &from_lang, const QString &to_lang);
QString translate_word(const QString &word);

// The service's own language code ("cn" for Chinese).
QString _language_code(const QString &lang);

} // namespace translate_xfyun
