#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The Edge read-aloud voice: a WebSocket client that sends a speech configuration and an SSML
// document and receives MP3 audio in binary frames. Runs on the calling (worker) thread with
// a local event loop. Service id "edge_tts" in CORVANE_ENDPOINTS.
namespace edge_tts {

inline constexpr const char *SERVICE_ID = "edge_tts";
inline constexpr const char *DEFAULT_BASE = "wss://speech.platform.bing.com";
inline constexpr const char *PATH = "/consumer/speech/synthesize/readaloud/edge/v1";
// The read-aloud extension's public client token; settings key edge_tts_client_token.
inline constexpr const char *DEFAULT_CLIENT_TOKEN = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
inline constexpr const char *CHROMIUM_FULL_VERSION = "130.0.2849.68";
inline constexpr const char *ORIGIN = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
inline constexpr const char *OUTPUT_FORMAT = "audio-24khz-48kbitrate-mono-mp3";
inline constexpr const char *WORD_VOICE = "en-US-AriaNeural";
inline constexpr const char *CHINESE_VOICE = "zh-CN-XiaoxiaoNeural";
// The service takes at most this many UTF-8 bytes of escaped text per request.
inline constexpr int MAX_CHUNK_BYTES = 4096;

// The hourly-rotating access value the service expects beside the client token: SHA-256 of
// the Windows file time (100 ns ticks since 1601) rounded down to five minutes, followed by the
// token; upper-case hex.
QString sec_ms_gec(const QDateTime &utc, const QString &client_token);

// "Thu Jan 02 2025 03:04:05 GMT+0000 (Coordinated Universal Time)", as a browser prints it.
QString timestamp(const QDateTime &utc);

// "en-US-AriaNeural" -> "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)".
QString long_voice_name(const QString &voice);

// Control characters the service rejects become blanks; then &, <, >, " and ' are escaped.
QString escape_text(const QString &text);

// Pieces of text whose escaped UTF-8 form fits MAX_CHUNK_BYTES, cut at a blank where there is
// one.
QStringList split_text(const QString &text, int max_bytes = MAX_CHUNK_BYTES);

// The SSML document for one piece of text.
QString ssml(const QString &text, const QString &voice);

// Synthesizes text into out_path (MP3), all within limit_ms. On a failure or when the time is
// up the connection is closed before this returns, and AppError carries the reason; what was
// written so far stays for the caller to delete.
void synthesize(const QString &text, const QString &voice, const QString &out_path, int limit_ms);

// A word in voice en-US-AriaNeural through the cache (prefix "edge_").
QString speak(const QString &word);

// Any text in the given voice through the cache (prefix "edge_" + voice + "_").
QString speak_text(const QString &text, const QString &voice);

} // namespace edge_tts
