#pragma once

// Deepgram's pre-recorded audio API: the samples go up as one WAV file. Credential:
// speech_deepgram_api_key. A request that fails in transit is sent once more through the
// proxy the machine offers, if any.

#include "recognition/audio_samples.h"

#include <QByteArray>
#include <QString>

namespace deepgram_asr {

inline constexpr const char *SERVICE_ID = "deepgram";
inline constexpr const char *DEFAULT_BASE = "https://api.deepgram.com";
inline constexpr int TIMEOUT_MS = 15000;
inline constexpr int PROXIED_TIMEOUT_MS = 20000;

QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
QString recognize(const QByteArray &pcm, int sample_rate = audio_samples::SAMPLE_RATE);

} // namespace deepgram_asr
