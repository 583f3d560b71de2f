#include "phonetics/cmu_festival.h"

#include <cctype>

namespace phonetics {
namespace {

bool is_vowel_phone(std::string_view phone)
{
    static constexpr std::string_view vowels[] = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh",
                                                  "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"};
    for (auto v : vowels)
        if (phone == v)
            return true;
    return false;
}

void append_phone(std::string &out, std::string_view phone, char stress)
{
    if (!out.empty())
        out += ' ';
    // The lexicon's schwa is ARPAbet's unstressed AH.
    if (phone == "ax") {
        out += "AH0";
        return;
    }
    for (char c : phone)
        out += char(std::toupper(static_cast<unsigned char>(c)));
    if (is_vowel_phone(phone))
        out += stress;
}

// Reads the syllable list starting after the word and part of speech: every "((p p p) s)".
bool parse_syllables(std::string_view rest, std::string &out)
{
    size_t pos = 0;
    while (true) {
        size_t open = rest.find("((", pos);
        if (open == std::string_view::npos)
            break;
        // The list itself opens with one more parenthesis than each syllable.
        while (open + 2 < rest.size() && rest[open + 2] == '(')
            ++open;
        size_t close = rest.find(')', open + 2);
        if (close == std::string_view::npos || close + 2 >= rest.size())
            return false;
        std::string_view phones = rest.substr(open + 2, close - open - 2);
        size_t digit = close + 1;
        while (digit < rest.size() && rest[digit] == ' ')
            ++digit;
        if (digit >= rest.size() || !std::isdigit(static_cast<unsigned char>(rest[digit])))
            return false;
        char stress = rest[digit];
        size_t start = 0;
        while (start < phones.size()) {
            size_t end = phones.find(' ', start);
            if (end == std::string_view::npos)
                end = phones.size();
            if (end > start)
                append_phone(out, phones.substr(start, end - start), stress);
            start = end + 1;
        }
        pos = digit + 1;
    }
    return !out.empty();
}

} // namespace

bool parse_festival_line(std::string_view line, FestivalEntry &out)
{
    if (line.size() < 4 || line[0] != '(' || line[1] != '"')
        return false;
    size_t quote = line.find('"', 2);
    if (quote == std::string_view::npos || quote == 2)
        return false;
    out.word.clear();
    for (char c : line.substr(2, quote - 2))
        out.word += char(std::tolower(static_cast<unsigned char>(c)));
    out.arpabet.clear();
    return parse_syllables(line.substr(quote + 1), out.arpabet);
}

PronunciationMap parse_festival_lexicon(std::string_view text)
{
    PronunciationMap map;
    map.reserve(text.size() / 40);
    FestivalEntry entry;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (parse_festival_line(text.substr(start, end - start), entry))
            map.try_emplace(std::move(entry.word), std::move(entry.arpabet));
        start = end + 1;
    }
    return map;
}

} // namespace phonetics
