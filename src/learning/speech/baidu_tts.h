#pragma once

#include <QString>

// Baidu speech synthesis with the learner's own API key and secret key: an OAuth access token
// (held for the run per key pair), then text2audio. Service ids "baidu_oauth" and "baidu_tts"
// in CORVANE_ENDPOINTS.
namespace baidu_tts {

inline constexpr const char *OAUTH_SERVICE_ID = "baidu_oauth";
inline constexpr const char *OAUTH_DEFAULT_BASE = "https://aip.baidubce.com";
inline constexpr const char *TTS_SERVICE_ID = "baidu_tts";
inline constexpr const char *TTS_DEFAULT_BASE = "https://tsn.baidu.com";
inline constexpr const char *DEFAULT_CUID = "corvane_desktop";

// The access token for a key pair, asked for once per run. Fails with
// "百度 token 获取失败：{message}".
QString _get_access_token(const QString &api_key, const QString &secret_key);

// Forgets every token held (tests; a run never needs it).
void _clear_token_cache();

// The word as an MP3 through the cache (prefix "baidu_"), with the keys from the settings.
// Fails with "未配置百度语音 API Key，请在设置中填写", the token failure, or
// "百度 TTS 请求失败：{message}".
QString speak(const QString &word);

} // namespace baidu_tts
