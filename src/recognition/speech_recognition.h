#pragma once

// The one entry point of speech recognition: which engine answers is the setting
// speech_engine, read on every call (local, xfyun_rt, xfyun_si, deepgram, and the explicit
// builtin and whisper). All calls block; make them from background threads.

#include "recognition/audio_samples.h"
#include "recognition/local_engine.h"
#include "recognition/recognition_local.h"

#include <QString>
#include <QStringList>

namespace speech_recognition {

// The engine ids in the order the settings dialog lists them. local is Whisper when it can,
// else the built-in recogniser; builtin and whisper name one of the two outright.
const QStringList &engine_ids();

// speech_engine trimmed and lower-cased; empty means local.
QString current_engine();

// Raises "未知的语音识别引擎：{engine}" for an id that is no engine.
QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
QString recognize_array_with(const QString &engine, const audio_samples::Samples &samples,
                             int sample_rate = audio_samples::SAMPLE_RATE);

// With timing from the local engines; an online engine gives its text with no segments.
// force_local takes the local engine whatever the setting says (the fallback after an online
// failure).
TimedResult transcribe_array(const audio_samples::Samples &samples,
                             int sample_rate = audio_samples::SAMPLE_RATE, bool force_local = false);
TimedResult transcribe_array_with(const QString &engine, const audio_samples::Samples &samples,
                                  int sample_rate = audio_samples::SAMPLE_RATE);

// A sound file (see audio::load_audio), down-mixed to mono and resampled to `sample_rate`
// (0: the file's own rate).
QString recognize_audio_file(const QString &path, int sample_rate = audio_samples::SAMPLE_RATE);

} // namespace speech_recognition
