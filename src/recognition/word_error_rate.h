#pragma once

// Word error rate: the word-level edit distance (substitutions, insertions, deletions) between
// what was said and what a recogniser heard, divided by the number of words said. Case,
// punctuation and spacing do not count, so a recogniser that writes "Hello, world." is not
// blamed against "hello world".

#include <QString>
#include <QStringList>

namespace word_error_rate {

// Lower-cased words: letters, digits and inner apostrophes ("don't") kept, everything else a
// separator ("well-known" is two words).
QStringList normalized_words(const QString &text);

struct Count {
    int errors = 0;          // minimum substitutions + insertions + deletions
    int reference_words = 0; // words in the reference
    // errors ÷ reference words; with an empty reference 0 when nothing was heard, else 1.
    double rate() const;
    Count &operator+=(const Count &other);
};

Count count(const QString &reference, const QString &hypothesis);

} // namespace word_error_rate
