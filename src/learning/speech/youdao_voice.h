#pragma once

#include <QString>

// The Youdao dictionary's recorded word voice (plain HTTP, no key). Service id
// "youdao_voice" in CORVANE_ENDPOINTS.
namespace youdao_voice {

inline constexpr const char *SERVICE_ID = "youdao_voice";
inline constexpr const char *DEFAULT_BASE = "http://dict.youdao.com";

// The word in the American ("us") or British ("uk") voice through the cache (prefix
// "youdao_{accent}_"). Fails with "有道发音下载失败：{message}" or "有道发音返回文件异常".
QString speak(const QString &word, const QString &accent = QStringLiteral("us"));

} // namespace youdao_voice
