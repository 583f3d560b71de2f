#include "phonetics/espeak_rules.h"

#include <espeak-ng/speak_lib.h>

#include <QHash>

#include <mutex>

namespace phonetics {
namespace {

// Each espeak-ng phoneme as ARPAbet without stress; vowels are the tokens that take a digit.
const QHash<QString, QStringList> &espeak_table()
{
    static const QHash<QString, QStringList> table{
        // vowels
        {"a", {"AE"}},
        {"aa", {"AE"}},
        {"a#", {"AH"}},
        {"A:", {"AA"}},
        {"A@", {"AA", "R"}},
        {"0", {"AA"}},
        {"V", {"AH"}},
        {"@", {"AH"}},
        {"@2", {"AH"}},
        {"@5", {"AH"}},
        {"@-", {"AH"}},
        {"@L", {"AH", "L"}},
        {"3", {"ER"}},
        {"3:", {"ER"}},
        {"E", {"EH"}},
        {"e@", {"EH", "R"}},
        {"I", {"IH"}},
        {"I#", {"IH"}},
        {"I2", {"IH"}},
        {"i", {"IY"}},
        {"i:", {"IY"}},
        {"i@", {"IH", "R"}},
        {"i@3", {"IH", "R"}},
        {"O", {"AO"}},
        {"O:", {"AO"}},
        {"O2", {"AO"}},
        {"O@", {"AO", "R"}},
        {"o@", {"AO", "R"}},
        {"oU", {"OW"}},
        {"U", {"UH"}},
        {"u:", {"UW"}},
        {"U@", {"UH", "R"}},
        {"aI", {"AY"}},
        {"aI@", {"AY", "ER"}},
        {"aI3", {"AY", "ER"}},
        {"aU", {"AW"}},
        {"aU@", {"AW", "ER"}},
        {"OI", {"OY"}},
        {"eI", {"EY"}},
        // syllabic consonants are written as schwa + consonant in the dictionary
        {"n-", {"AH", "N"}},
        {"l-", {"AH", "L"}},
        {"m-", {"AH", "M"}},
        // consonants
        {"p", {"P"}},
        {"b", {"B"}},
        {"t", {"T"}},
        {"t#", {"T"}},
        {"t2", {"T"}},
        {"?", {"T"}},
        {"*", {"T"}},
        {"d", {"D"}},
        {"d#", {"D"}},
        {"k", {"K"}},
        {"x", {"K"}},
        {"g", {"G"}},
        {"f", {"F"}},
        {"v", {"V"}},
        {"T", {"TH"}},
        {"D", {"DH"}},
        {"s", {"S"}},
        {"z", {"Z"}},
        {"z#", {"Z"}},
        {"S", {"SH"}},
        {"Z", {"ZH"}},
        {"h", {"HH"}},
        {"m", {"M"}},
        {"n", {"N"}},
        {"N", {"NG"}},
        {"l", {"L"}},
        {"r", {"R"}},
        {"r-", {"R"}},
        {"w", {"W"}},
        {"hw", {"W"}},
        {"j", {"Y"}},
        {"tS", {"CH"}},
        {"dZ", {"JH"}},
    };
    return table;
}

bool is_arpabet_vowel(const QString &p)
{
    static const QStringList vowels{"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                    "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
    return vowels.contains(p);
}

// espeak-ng leaves function words such as "I'm" unstressed; the dictionary gives every
// word said alone a primary stress, so the rules do too: on the first secondary stress,
// else on the first vowel.
void promote_primary_stress(QStringList &tokens)
{
    int first_vowel = -1, first_secondary = -1;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString &t = tokens[i];
        if (t.endsWith(QLatin1Char('1')))
            return;
        if (t.endsWith(QLatin1Char('2')) && first_secondary < 0)
            first_secondary = i;
        if (t.back().isDigit() && first_vowel < 0)
            first_vowel = i;
    }
    const int target = first_secondary >= 0 ? first_secondary : first_vowel;
    if (target >= 0)
        tokens[target].back() = QLatin1Char('1');
}

} // namespace

QStringList espeak_to_arpabet(const QStringList &mnemonics)
{
    QStringList out;
    for (QString m : mnemonics) {
        QChar stress = QLatin1Char('0');
        while (m.startsWith(QLatin1Char('\'')) || m.startsWith(QLatin1Char(','))) {
            stress = m.front() == QLatin1Char('\'') ? QLatin1Char('1') : QLatin1Char('2');
            m.remove(0, 1);
        }
        m.remove(QLatin1Char(';')); // palatal mark
        auto it = espeak_table().constFind(m);
        if (it == espeak_table().constEnd())
            continue;
        bool stress_used = false;
        for (const QString &p : *it) {
            if (!is_arpabet_vowel(p)) {
                out << p;
                continue;
            }
            // A vowel+r mnemonic such as aI@ carries one stress: on its first vowel.
            out << p + (stress_used ? QLatin1Char('0') : stress);
            stress_used = true;
        }
    }
    promote_primary_stress(out);
    return out;
}

QStringList espeak_arpabet(const QString &word)
{
    static std::mutex lock;
    static bool ready = false;
    std::lock_guard guard(lock);
    if (!ready) {
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            return {};
        if (espeak_SetVoiceByName("en-us") != EE_OK)
            return {};
        ready = true;
    }
    const QByteArray utf8 = word.toUtf8();
    const void *text = utf8.constData();
    QStringList mnemonics;
    // Phonemes separated by '_', words by spaces; the call returns one clause at a time.
    while (text) {
        const char *chunk = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, int('_') << 8);
        if (!chunk)
            break;
        for (const QString &w : QString::fromUtf8(chunk).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            mnemonics += w.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    }
    return espeak_to_arpabet(mnemonics);
}

} // namespace phonetics
