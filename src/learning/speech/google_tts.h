#pragma once

#include <QString>
#include <QStringList>

// Google Translate's read-aloud voice (no key). Service id "google_tts" in CORVANE_ENDPOINTS.
namespace google_tts {

inline constexpr const char *SERVICE_ID = "google_tts";
inline constexpr const char *DEFAULT_BASE = "https://translate.google.com";
// The service reads at most this many characters per request; longer text is sent in pieces
// and the MP3 pieces are joined.
inline constexpr int MAX_PIECE_CHARS = 100;

QStringList split_text(const QString &text, int max_chars = MAX_PIECE_CHARS);

// Synthesizes text (language `lang`, normal speed) into out_path. Fails with
// "Google TTS 请求失败：{message}" or "Google TTS 返回数据异常".
void synthesize(const QString &text, const QString &lang, const QString &out_path);

// The word in English through the cache (prefix "gtts_").
QString speak(const QString &word);

} // namespace google_tts
