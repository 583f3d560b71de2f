#pragma once

// Letter-to-sound rules for words the dictionary lacks, by espeak-ng's US-English voice in
// this process. espeak-ng names phonemes with its own ASCII mnemonics ("h@l'oU"); these are
// mapped to ARPAbet here.

#include <QString>
#include <QStringList>

namespace phonetics {

// espeak-ng mnemonics of one word, one phoneme per item, with the stress mark (' primary,
// , secondary) written before the phoneme it falls on, as espeak-ng prints them with a
// separator: {"h", "@", "l", "'oU"} -> HH AH0 L OW1. Unstressed vowels get 0; mnemonics
// with no English counterpart (length, tone and palatal marks) are dropped. A word left
// without primary stress gets it on its first secondary stress, else its first vowel.
QStringList espeak_to_arpabet(const QStringList &mnemonics);

// The rules' pronunciation of one word; empty when espeak-ng cannot be started or says
// nothing. Serialised: the library keeps global state.
QStringList espeak_arpabet(const QString &word);

} // namespace phonetics
