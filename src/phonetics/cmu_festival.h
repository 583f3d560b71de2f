#pragma once

// Reading Festival's syllabified CMU lexicon, e.g.
//   ("hello" nil (((hh ax) 0) ((l ow) 1)))
// Stress is given per syllable and belongs to that syllable's vowel; `ax` is the unstressed
// schwa (AH0). Homographs come as several entries with a part of speech; the first wins.

#include <QStringList>

#include <string>
#include <string_view>
#include <unordered_map>

namespace phonetics {

// Key: the lower-case word; value: its ARPAbet tokens joined by single spaces.
using PronunciationMap = std::unordered_map<std::string, std::string>;

struct FestivalEntry {
    std::string word;    // lower-case, as in the file
    std::string arpabet; // "HH AH0 L OW1"
};

// One line of the lexicon; false for the header line, comments and anything malformed.
bool parse_festival_line(std::string_view line, FestivalEntry &out);

// The whole file's contents; earlier entries win over later homographs.
PronunciationMap parse_festival_lexicon(std::string_view text);

} // namespace phonetics
