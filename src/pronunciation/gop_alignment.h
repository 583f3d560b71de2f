#pragma once

// Forced alignment of a known sentence to a take, phone by phone, with PocketSphinx's
// US-English model, and the evidence for goodness of pronunciation: how well each expected
// phone explains its own frames, against the best any phone does on those frames in a free
// phone loop. The alignment is a grammar of the sentence's phones (every pronunciation the
// dictionary lists for a word, optional silence between words), each phone a word of its
// own, so that the decoder's segments give phone boundaries and scores directly.

#include "recognition/audio_samples.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace gop_alignment {

inline constexpr double FRAMES_PER_SECOND = 100.0;

struct AlignedPhone {
    int word = 0;  // index into the sentence's words
    QString phone; // expected, ARPAbet without stress
    bool stressed = false;
    int first_frame = 0;
    int last_frame = 0;
    double forced = 0;    // log-likelihood per frame of the expected phone (natural log)
    double competing = 0; // the free phone loop's log-likelihood per frame over the same frames
    QString heard;        // the loop's phone over most of these frames; empty for silence/noise
    int frames() const { return last_frame - first_frame + 1; }
};

struct Alignment {
    QStringList words;          // the sentence's words, lower-case
    QList<AlignedPhone> phones; // in time order; a word the alignment did not reach has none
    int total_frames = 0;
    int speech_first = 0; // first and last frame of the first and last aligned phone
    int speech_last = -1;
    QList<int> pauses; // frames of silence between consecutive words inside the speech
};

// The sentence's words as aligned: letters, apostrophes and hyphens, lower-cased.
QStringList sentence_words(const QString &text);

// Loads the decoder (acoustic model, dictionary, phone loop); AppError when the model is missing.
void prepare();

// Aligns 16 kHz audio to the sentence. Words without any pronunciation are left out of the
// grammar (and so have no phones). Thread-safe: one alignment at a time per process.
Alignment align(const audio_samples::Samples &samples, const QString &sentence);

} // namespace gop_alignment
