#pragma once

// The offline engine for a known sentence: the reference is force-aligned to the take phone by
// phone (gop_alignment) and each phone is scored by its goodness of pronunciation, how far its
// own likelihood falls below the best competing phone's on the same frames. Words combine
// their phones (the stressed vowel weighs more), the sentence its words; fluency comes from
// pauses and speaking rate, completeness from words the alignment could not find.
// The maps from these measures to 0-100 were fitted on learners' recordings with expert
// scores (bench_pronunciation; tuning speakers only).

#include "pronunciation/assessment_result.h"
#include "pronunciation/gop_alignment.h"

#include <QString>

namespace gop_scoring {

inline const QString TOO_SHORT = QStringLiteral("录音太短，没有可评分的语音，请读完整句再停止");

// 0-100 for one aligned phone.
double phone_score(const gop_alignment::AlignedPhone &phone);

// Whether the alignment found the word at all: its phones score next to nothing.
bool word_missing(const QList<gop_alignment::AlignedPhone> &phones);

// Scores and word details from an alignment, source "gop". A sentence with no aligned phone
// scores 0 throughout with every word missing.
AssessmentResult score(const gop_alignment::Alignment &alignment);

// Loads the aligner ahead of the first take; its errors pass through.
void prepare();

// Raises "音频文件不存在" for a missing file and TOO_SHORT for under 0.2 s of audio; aligner
// errors pass through. Silence is scored (0), not refused.
AssessmentResult assess(const QString &audio_path, const QString &reference);

} // namespace gop_scoring
