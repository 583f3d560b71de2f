#pragma once

// iFlytek recognition as one short-audio REST request: dictation (xfyun_rt) and simultaneous
// interpretation (xfyun_si). Credentials speech_xfyun_app_id / _api_key / _api_secret are
// shared; speech_xfyun_rt_host / _rt_path and speech_xfyun_si_host / _si_path may move them.

#include "recognition/audio_samples.h"

#include <QByteArray>
#include <QString>

namespace xfyun_rt {
inline constexpr const char *SERVICE_ID = "xfyun_asr_rt";
inline constexpr const char *DEFAULT_HOST = "iat-api.xfyun.cn";
inline constexpr const char *DEFAULT_PATH = "/v2/iat";
QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
QString recognize(const QByteArray &pcm, int sample_rate = audio_samples::SAMPLE_RATE);
} // namespace xfyun_rt

namespace xfyun_si {
inline constexpr const char *SERVICE_ID = "xfyun_asr_si";
inline constexpr const char *DEFAULT_HOST = "ist-api.xfyun.cn";
inline constexpr const char *DEFAULT_PATH = "/v2/si";
QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
QString recognize(const QByteArray &pcm, int sample_rate = audio_samples::SAMPLE_RATE);
} // namespace xfyun_si

namespace xfyun_short_audio {
inline constexpr int TIMEOUT_MS = 15000;
} // namespace xfyun_short_audio
