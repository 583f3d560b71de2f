#pragma once

// One real request through a service's own client, with the values the learner has typed but
// not saved yet: the "测试" buttons of the settings dialog. Blocking; run it on a worker.

#include "storage/settings.h"

#include <QString>

namespace settings_probe {

// What the dialog shows when the request went through.
inline const QString AVAILABLE = QStringLiteral("可用");
// For a service whose client this program does not have yet.
inline const QString NOT_BUILT_IN = QStringLiteral("该引擎尚未内置，暂无法测试");

// The probes, one per key group of the dialog.
inline constexpr const char *AI = "ai";
inline constexpr const char *TRANSLATION_PREFIX = "translation_"; // + translation engine id
inline constexpr const char *SPEECH_XFYUN = "speech_xfyun";
inline constexpr const char *SPEECH_DEEPGRAM = "speech_deepgram";
inline constexpr const char *EVALUATION_ALIYUN = "evaluation_aliyun";
inline constexpr const char *EVALUATION_XFYUN = "evaluation_xfyun";
inline constexpr const char *DICTIONARY = "dictionary";
inline constexpr const char *WORD_VOICE = "word_voice";
inline constexpr const char *SENTENCE_VOICE = "sentence_voice";

// Runs the probe with `values` laid over the stored settings on this thread. Returns
// AVAILABLE or throws AppError with the service's own message (NOT_BUILT_IN when the program
// has no client for it).
QString run(const QString &probe, const Settings &values);

} // namespace settings_probe
