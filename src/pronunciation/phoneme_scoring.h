#pragma once

// Scoring by phonemes actually heard: a phoneme recogniser turns the recording into IPA
// phonemes with no language model, and they are aligned with the reference sentence's
// phonemes (from the dictionary, mapped to IPA). Substitutions within a class (vowel for
// vowel, consonant for consonant) cost half, since recogniser and dictionary use slightly
// different symbols. Scores are 0-100 and indicative.

#include "pronunciation/assessment_result.h"
#include "recognition/audio_samples.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace phoneme_scoring {

// Without length and stress marks (ː ˈ ˌ), trimmed.
QString normalise(const QString &phoneme);
// Contains one of the vowel characters ɑ æ ʌ ɔ a e ɛ ɝ o ʊ u i ɪ ə ɐ ɜ.
bool is_vowel(const QString &phoneme);

struct PhonemeOp {
    enum Kind { Ok, Sub, Miss } kind;
    QString expected;
    QString heard; // empty for Miss
    bool operator==(const PhonemeOp &) const = default;
};

struct Alignment {
    double cost = 0;
    double accuracy = 0;  // one decimal
    QList<PhonemeOp> ops; // one per reference phoneme, in order
};

// Weighted edit distance of the reference against the heard phonemes; ties prefer the
// diagonal, then a deletion, then an insertion.
Alignment align(const QStringList &reference, const QStringList &heard);

// Greedy CTC decoding of the best id per frame: repeats collapse (a blank between two equal
// ids keeps both), blanks and special tokens ("<…>") are dropped, phonemes normalised.
QStringList ctc_decode(const std::vector<int> &frame_ids, const QHash<int, QString> &vocabulary,
                       int blank_id);

// The reference's phonemes in IPA (the converter's tokens mapped through the ARPAbet table;
// word gaps and unknown tokens dropped).
QStringList reference_phonemes(const QString &reference);

// How the operations are shared out over the words: by position (word k takes its equal
// share, whatever its length), or by each word's own phonemes from the dictionary. Either way
// a word scores the share of its phonemes heard exactly.
enum class WordSplit { ByPosition, ByWord };

// Scores and word details for a reference (text and IPA) and the heard phonemes.
// Raises "未识别到语音，请靠近麦克风重试" when nothing was heard.
AssessmentResult score(const QString &reference_text, const QStringList &reference, const QStringList &heard,
                       const QString &source, WordSplit split = WordSplit::ByPosition);

// Operations shared out over the reference words by position (not by real boundaries).
QList<WordAssessment> word_details(const QString &reference_text, const QList<PhonemeOp> &ops);
// By each word's dictionary phonemes; by position when their count differs from the operations'.
QList<WordAssessment> word_details_by_word(const QString &reference_text, const QList<PhonemeOp> &ops);

// Recognises IPA phonemes in 16 kHz mono audio of at least 0.2 s; may throw AppError.
using PhonemeRecognizer = std::function<QStringList(const audio_samples::Samples &)>;

// The whole engine around a recogniser: the reference is converted first (so a missing
// dictionary is reported before any model loads), `prepare` loads the recogniser's model,
// then the recording is read, resampled to 16 kHz, recognised and scored.
AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::function<void()> &prepare, const PhonemeRecognizer &recognize,
                        const QString &source, WordSplit split = WordSplit::ByPosition);

} // namespace phoneme_scoring
