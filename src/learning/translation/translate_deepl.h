#pragma once

// DeepL API Free or Pro. Credentials: translation_deepl_api_key, translation_deepl_is_free.
// A direct request that fails in transit is repeated once through the proxy the learner
// configured, because DeepL is often unreachable directly from the learners' networks.

#include "utils/app_error.h"

#include <QString>

namespace translate_deepl {

inline constexpr const char *FREE_SERVICE_ID = "deepl_free";
inline constexpr const char *FREE_BASE = "https://api-free.deepl.com";
inline constexpr const char *PRO_SERVICE_ID = "deepl_pro";
inline constexpr const char *PRO_BASE = "https://api.deepl.com";
inline constexpr int TIMEOUT_MS = 10000;
inline constexpr int PROXIED_TIMEOUT_MS = 15000;

QString translate(const QString &text, const QString &from_lang, const QString &to_lang);
QString translate_word(const QString &word);

// DeepL's target code: "ZH" for zh and zh-cn in any case, else the code in upper case.
QString _target_lang(const QString &to_lang);

} // namespace translate_deepl
