#pragma once
// What the shadowing panel shows of an assessment, as pure functions of the record.
#include "pronunciation/assessment_result.h"

#include <QString>

#include <optional>

namespace pronunciation_report {

// A score on the engine's scale as a bar value: ×20 on the 5-point scale, truncated, 0…100.
int bar_value(std::optional<double> score, double scale_max);
// Green, yellow, red by score against the scale's thresholds; grey for a word not read.
QString word_colour(const WordAssessment &word, double scale_max);
// The sentence as links (word:<piece>) over its words, everything HTML-escaped.
QString sentence_html(const QString &sentence);
// The scored words coloured, each a link detail:<index> for the hover detail; empty when
// the record has no word list.
QString coloured_sentence_html(const AssessmentResult &result);
// Score and phonemes of one word, for its tool tip.
QString word_detail_text(const WordAssessment &word, double scale_max);
// The report below the bars. `converter` names the local engines' phoneme source.
QString report_text(const AssessmentResult &result, const QString &converter);
// The hint after a failed assessment for an engine whose model is present.
QString failure_hint(const QString &engine);

} // namespace pronunciation_report
