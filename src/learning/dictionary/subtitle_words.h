#pragma once

// The words of an English subtitle file a learner at a level is unlikely to know: the distinct
// lemmas beyond the N most frequent words of spoken English, with how often the film uses
// them, a Chinese gloss and the first line they appear in. Names (always capitalised, also in
// mid-sentence) and words the offline dictionary lacks are never listed; numbers are no words.

#include "learning/dictionary/dict_offline.h"
#include "subtitles/subtitle_cue.h"

#include <QList>
#include <QString>

namespace subtitle_words {

inline constexpr int DEFAULT_LEVEL = 3000;

struct Word {
    QString lemma;
    int count = 0; // tokens of the file that lead to this lemma
    int rank = 0;  // place in spoken English, 0 beyond the list
    QString band;  // "5k": within ranks 4001-5000; "beyond" past the list
    QString gloss; // the offline dictionary's first line of Chinese
    QString first_line;
};

struct Report {
    int level = DEFAULT_LEVEL;
    int tokens = 0;      // English word tokens of the file
    double coverage = 0; // share of them within the level (0 when there are none)
    QList<Word> words;   // most used first
};

Report analyse(const SubtitleCues &cues, int level, dict_offline::Reader &reader);

// "1k", "2k" ... by thousands of rank; "beyond" for 0.
QString band(int rank);

} // namespace subtitle_words
