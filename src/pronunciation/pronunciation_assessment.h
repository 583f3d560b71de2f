#pragma once

// The one entry point for scoring a learner's recording of a sentence: chooses the engine
// named by the `pronunciation_engine` setting (read on every call) and returns its record.
// Blocks for seconds (model loading, recognition, network): call it on a background task.

#include "pronunciation/assessment_result.h"

#include <QString>
#include <QStringList>

namespace pronunciation {

// local (with Whisper installed, its transcript compared with the reference; else gop; also
// any unknown value), local_transcript (the transcript comparison, with the built-in recogniser
// when Whisper is missing), gop (the reference force-aligned and scored phone by phone),
// builtin_phoneme (the phone loop), wav2vec2 (the built-in phone loop answers while its
// model or runtime is missing), xfyun, aliyun.
QStringList engine_ids();

// The engine a setting value selects: itself when known, else "local".
QString engine_for(const QString &setting_value);

// With the engine from the settings; engine errors pass through unchanged.
AssessmentResult assess(const QString &audio_path, const QString &reference);
AssessmentResult assess_with(const QString &engine, const QString &audio_path, const QString &reference);

// Loads what the chosen engine needs (dictionary, recogniser) ahead of the first take, so that
// scoring a take costs only the take. Blocks; failures are left for assess() to report.
void prepare();
void prepare_with(const QString &engine);

} // namespace pronunciation
