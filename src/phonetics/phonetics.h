#pragma once

// English words to phonemes, for scoring and for the phonetics shown next to a word.
//
// Pronunciations come from the CMU pronouncing dictionary as Debian's festlex-cmu ships it
// (the copy with stress), loaded once per process; a word it lacks is spelled by espeak-ng's
// letter-to-sound rules in this process. Either way the answer is ARPAbet with a stress
// digit on every vowel (0 none, 1 primary, 2 secondary): "hello" -> HH AH0 L OW1.
// All functions are thread-safe.

#include <QString>
#include <QStringList>

namespace phonetics {

// ARPAbet tokens of one word (case-insensitive, apostrophes and hyphens kept). Empty when
// neither the dictionary nor the rules give anything (a word with no letters).
QStringList arpabet(const QString &word);

// Whether the dictionary knows the word (no rules involved).
bool in_dictionary(const QString &word);

// Every word the dictionary knows, lower case, in no particular order.
QStringList dictionary_words();

// A sentence as the scoring engines read it: each word's tokens, with a single " " token
// between words. Characters other than ASCII letters, apostrophes, hyphens and spaces count
// as spaces; an empty or letter-less text gives an empty list.
QStringList sentence_tokens(const QString &text);

// Loads the dictionary now instead of on first use. Throws ModelNotAvailable("nltk") when
// no dictionary file can be found, AppError when it cannot be read.
void ensure_loaded();

// The dictionary file to read: a `cmudict` folder among the model bases, else Debian's.
// Tests point it elsewhere; the choice counts only before the first load in a process.
void set_dictionary_path(const QString &path);
QString dictionary_path();

// Accent of a displayed transcription.
enum class Accent { US, UK };

// Scoring symbol of one ARPAbet token (stress digits ignored): the plain IPA the phoneme
// engines compare, e.g. "AH1" -> "ʌ", "R" -> "ɹ". Empty for a token outside the table.
QString ipa_symbol(const QString &token);

// A word's tokens for display: IPA with stress marks (ˈ ˌ) before the stressed syllable,
// the schwa for unstressed AH, and for UK non-rhotic vowels and long marks.
// to_ipa({"HH","AH0","L","OW1"}, US) -> "həˈloʊ"; UK -> "həˈləʊ".
QString to_ipa(const QStringList &tokens, Accent accent = Accent::US);

} // namespace phonetics
