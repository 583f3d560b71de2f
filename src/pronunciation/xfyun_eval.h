#pragma once

// iFlytek streaming speech evaluation (English engine en_vip) over a signed WebSocket: one
// parameter frame, the recording in paced 40 ms frames, an end frame; the XML report of the
// last answer becomes the assessment record on the service's 0-5 scale. Settings xfyun_app_id,
// xfyun_api_key, xfyun_api_secret, xfyun_ise_category. XFYUN_ISE_DEBUG=1 at start-up writes
// ~/CorvaneDesktop/xfyun_debug.log.

#include "pronunciation/assessment_result.h"
#include "storage/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace xfyun_eval {

inline constexpr const char *SERVICE_ID = "xfyun_ise";
inline constexpr const char *DEFAULT_BASE = "wss://ise-api.xfyun.cn";
inline constexpr const char *PATH = "/v2/open-ise";
inline constexpr int FRAME_BYTES = 1280; // 40 ms of 16 kHz 16-bit mono
inline constexpr int FRAME_PAUSE_MS = 8; // about five times faster than real time
inline constexpr int CONNECT_WAIT_MS = 8000;
inline constexpr int FIRST_ANSWER_WAIT_MS = 8000;
inline constexpr int SENDING_WAIT_MS = 30000;
inline constexpr int RESULT_WAIT_MS = 15000;
inline constexpr int PING_INTERVAL_MS = 15000;
inline constexpr int PONG_TIMEOUT_MS = 10000;

// Runs of non-ASCII characters become one blank; blanks collapsed; trimmed.
QString clean_reference(const QString &text);

// The configured category, or for "auto" the one the word count of the cleaned text calls for.
QString category_for(const QString &cleaned, const QString &configured);

// Every message of one assessment in order: the parameter frame, one audio frame per 1280
// bytes of PCM (the last padded with zeros), the end frame.
QStringList stream_frames(const QString &app_id, const QString &category, const QString &text,
                          const QByteArray &pcm);

// The record from the service's last answer (parsed JSON, or an object holding only the raw
// text). Throws AppError with the service's failure.
AssessmentResult extract_result(const QByteArray &answer_json, const QString &cleaned_reference);

// Scores the recording against the reference. Blocking (seconds); runs on a background thread.
// Without settings it loads them.
AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::optional<Settings> &settings = std::nullopt);

// Whether the next assessment tries the proxy before the direct route (learnt, never stored).
bool _proxy_first();
void _set_proxy_first(bool value);

} // namespace xfyun_eval

inline AssessmentResult assess_xfyun(const QString &audio_path, const QString &reference)
{
    return xfyun_eval::assess(audio_path, reference);
}
