// ARPAbet to IPA: the plain symbols the phoneme engines compare, and the marked-up
// transcriptions shown to the learner.
#include "phonetics/phonetics.h"

#include <QHash>
#include <QSet>

namespace phonetics {
namespace {

// Strips surrounding spaces, case and the stress digit, so " ah1 " becomes "AH". A blank token or
// one made only of digits ends up empty, which scoring_table lacks.
QString base_of(const QString &token)
{
    QString base = token.trimmed().toUpper();
    while (!base.isEmpty() && base.back().isDigit())
        base.chop(1);
    return base;
}

// Without a trailing digit this gives a null QChar. It equals neither '1' nor '2', so to_ipa
// treats such a token as unstressed.
QChar stress_of(const QString &token)
{
    const QString t = token.trimmed();
    return !t.isEmpty() && t.back().isDigit() ? t.back() : QChar();
}

// Besides mapping symbols, the keys decide which tokens to_ipa accepts: a phoneme absent here
// disappears from the displayed transcription. The table is built on first use and then only read.
const QHash<QString, QString> &scoring_table()
{
    static const QHash<QString, QString> table{
        {"AA", "ɑ"},  {"AE", "æ"}, {"AH", "ʌ"}, {"AO", "ɔ"},  {"AW", "aʊ"}, {"AY", "aɪ"}, {"B", "b"},
        {"CH", "tʃ"}, {"D", "d"},  {"DH", "ð"}, {"EH", "ɛ"},  {"ER", "ɝ"},  {"EY", "eɪ"}, {"F", "f"},
        {"G", "ɡ"},   {"HH", "h"}, {"IH", "ɪ"}, {"IY", "i"},  {"JH", "dʒ"}, {"K", "k"},   {"L", "l"},
        {"M", "m"},   {"N", "n"},  {"NG", "ŋ"}, {"OW", "oʊ"}, {"OY", "ɔɪ"}, {"P", "p"},   {"R", "ɹ"},
        {"S", "s"},   {"SH", "ʃ"}, {"T", "t"},  {"TH", "θ"},  {"UH", "ʊ"},  {"UW", "u"},  {"V", "v"},
        {"W", "w"},   {"Y", "j"},  {"Z", "z"},  {"ZH", "ʒ"},
    };
    return table;
}

// Must stay in step with scoring_table. A vowel left out here would be handled as a consonant: it
// would get no stress mark, and it would not end the onset search of the next syllable.
bool is_vowel(const QString &base)
{
    static const QSet<QString> vowels{"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                      "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
    return vowels.contains(base);
}

// Vowels as a dictionary prints them; unstressed AH and ER are the schwas.
QString display_vowel(const QString &base, bool stressed, Accent accent)
{
    static const QHash<QString, QString> us{{"AA", "ɑ"}, {"AO", "ɔ"},  {"EH", "ɛ"}, {"IY", "i"},
                                            {"UW", "u"}, {"OW", "oʊ"}, {"ER", "ɝ"}};
    static const QHash<QString, QString> uk{{"AA", "ɑː"}, {"AO", "ɔː"}, {"EH", "e"}, {"IY", "iː"},
                                            {"UW", "uː"}, {"OW", "əʊ"}, {"ER", "ɜː"}};
    if (base == QLatin1String("AH") && !stressed)
        return QStringLiteral("ə");
    if (base == QLatin1String("IY") && !stressed)
        return QStringLiteral("i"); // the happy vowel is short in both accents
    if (base == QLatin1String("ER") && !stressed)
        return accent == Accent::US ? QStringLiteral("ɚ") : QStringLiteral("ə");
    const auto &table = accent == Accent::US ? us : uk;
    // Vowels that the accent tables do not list, such as AE or AY, read the same in both accents
    // and take their scoring symbol.
    return table.value(base, scoring_table().value(base));
}

// Consonant clusters that may begin an English syllable; the stress mark goes before the
// longest of them that ends the cluster in front of a stressed vowel.
bool legal_onset(const QStringList &cluster)
{
    static const QSet<QString> onsets{
        "P R", "P L",   "B R",   "B L",   "T R",   "D R",   "K R",   "K L",  "G R", "G L", "F R",
        "F L", "TH R",  "SH R",  "S P",   "S T",   "S K",   "S M",   "S N",  "S L", "S W", "S F",
        "T W", "D W",   "K W",   "G W",   "TH W",  "P Y",   "B Y",   "K Y",  "F Y", "M Y", "HH Y",
        "V Y", "S P R", "S T R", "S K R", "S P L", "S K W", "S K Y", "S P Y"};
    // Single consonants are not in the set above; each of them may open a syllable except NG.
    if (cluster.size() == 1)
        return cluster.front() != QLatin1String("NG");
    return onsets.contains(cluster.join(QLatin1Char(' ')));
}

// Walks left from the vowel while the consonants still form a legal onset. For EH K S T R AH with
// the vowel at 5 and the previous one at 0, R, T R and S T R pass and K S T R fails, so the result
// is 2. With no consonant between the vowels it returns vowel_index itself.
int onset_start(const QStringList &bases, int vowel_index, int previous_vowel)
{
    int start = vowel_index;
    for (int i = vowel_index - 1; i > previous_vowel; --i) {
        // Before the first vowel (previous_vowel is -1) there is no earlier syllable to leave a
        // consonant with, so the whole run is taken unchecked.
        if (previous_vowel >= 0 && !legal_onset(bases.mid(i, vowel_index - i)))
            break;
        start = i;
    }
    return start;
}

QString display_consonant(const QStringList &bases, int i, Accent accent)
{
    const QString &base = bases[i];
    if (base == QLatin1String("R")) {
        // Non-rhotic: an r is heard only before a vowel.
        if (accent == Accent::UK && (i + 1 >= bases.size() || !is_vowel(bases[i + 1])))
            return {};
        // The display uses a plain r where scoring_table has "ɹ", so displayed text must not be
        // compared with ipa_symbol output.
        return QStringLiteral("r");
    }
    return scoring_table().value(base);
}

} // namespace

QString ipa_symbol(const QString &token) { return scoring_table().value(base_of(token)); }

QString to_ipa(const QStringList &tokens, Accent accent)
{
    QStringList bases;
    QList<QChar> stresses;
    for (const QString &t : tokens) {
        // Unknown tokens, including the " " separators of sentence_tokens, are dropped before
        // either list grows, which keeps bases and stresses aligned by index.
        if (scoring_table().contains(base_of(t))) {
            bases << base_of(t);
            stresses << stress_of(t);
        }
    }
    // A word with a single vowel gets no stress mark: K AE1 T is shown as "kæt". The digit still
    // selects the vowel's stressed form.
    int vowel_count = 0;
    for (const QString &b : bases)
        vowel_count += is_vowel(b);
    // Where a stress mark goes: before the onset of each stressed syllable.
    QHash<int, QString> marks;
    int previous_vowel = -1;
    for (int i = 0; i < bases.size(); ++i) {
        if (!is_vowel(bases[i]))
            continue;
        if (vowel_count > 1 && (stresses[i] == '1' || stresses[i] == '2'))
            marks[onset_start(bases, i, previous_vowel)] =
                stresses[i] == '1' ? QStringLiteral("ˈ") : QStringLiteral("ˌ");
        // Unstressed vowels count here too, so a mark cannot slide back over an earlier syllable.
        // In HH AH0 L OW1 the search from OW stops after AH, and the mark lands before L.
        previous_vowel = i;
    }
    QString out;
    for (int i = 0; i < bases.size(); ++i) {
        out += marks.value(i);
        if (is_vowel(bases[i]))
            out += display_vowel(bases[i], stresses[i] == '1' || stresses[i] == '2', accent);
        else
            out += display_consonant(bases, i, accent);
    }
    return out;
}

} // namespace phonetics
