/*
 * Turns words and sentences into ARPAbet tokens, from a dictionary where possible and from
 * letter-to-sound rules otherwise. Sentence text is cleaned and split, and each word is
 * normalised, looked up whole, then tried as hyphenated parts, and only then given to the rules.
 * The first lookup loads the dictionary under a once flag, so the path has to be chosen before
 * that. After loading, the map is only read and needs no lock, while the path override and the
 * rule cache each have their own mutex.
 */
#include "phonetics/phonetics.h"

#include "models/model_registry.h"
#include "phonetics/cmu_festival.h"
#include "phonetics/espeak_rules.h"
#include "utils/app_error.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <mutex>

namespace phonetics {
namespace {

const char DEBIAN_LEXICON[] = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";

// The dictionary is the converter's data: without it scoring cannot start, and the panel
// offers what it offers for the missing corpus.
const QString LEXICON_MISSING_MESSAGE =
    QStringLiteral("本地发音评分所需语料未下载。请在「设置 → "
                   "下载本地模型」中下载，或把发音评分引擎切换到在线（讯飞/阿里/百度）。");

std::mutex path_lock;
QString path_override;

std::once_flag lexicon_once;
PronunciationMap *lexicon = nullptr; // set once, never freed: read by every thread after

// Runs under the once flag in loaded_lexicon. Each failure throws before lexicon is assigned, so a
// later attempt starts from a clean state.
void load_lexicon()
{
    const QString path = dictionary_path();
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        throw ModelNotAvailable(QStringLiteral("nltk"), LEXICON_MISSING_MESSAGE);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("g2p 初始化失败：%1").arg(file.errorString()));
    // Mapping the file avoids a 5 MB copy; the parse keeps its own strings.
    const uchar *data = file.map(0, file.size());
    // Declared outside the branch because data may point into it, and the bytes have to last until
    // the parse is done.
    QByteArray copy;
    if (!data) {
        copy = file.readAll();
        data = reinterpret_cast<const uchar *>(copy.constData());
    }
    auto map = std::make_unique<PronunciationMap>(
        parse_festival_lexicon(std::string_view(reinterpret_cast<const char *>(data), size_t(file.size()))));
    // A file that yields no entries is refused. Otherwise the once flag would be spent on an empty
    // map and each word would go to the rules.
    if (map->empty())
        throw AppError(QStringLiteral("g2p 初始化失败：%1 不是发音词典").arg(path));
    lexicon = map.release();
}

const PronunciationMap &loaded_lexicon()
{
    // A throw leaves the flag unset, so the next call tries again.
    std::call_once(lexicon_once, load_lexicon);
    return *lexicon;
}

// Expects a word already passed through normalised_word. The stored pronunciation is one string
// split at spaces, and an empty list means the word is unknown.
QStringList lookup(const QString &lower)
{
    const auto &map = loaded_lexicon();
    auto it = map.find(lower.toStdString());
    if (it == map.end())
        return {};
    return QString::fromStdString(it->second).split(QLatin1Char(' '));
}

// Rule results are cached: a sentence is converted on every assessment.
QStringList rules_cached(const QString &lower)
{
    static std::mutex lock;
    static QHash<QString, QStringList> cache;
    {
        std::lock_guard guard(lock);
        auto it = cache.constFind(lower);
        if (it != cache.constEnd())
            return *it;
    }
    // The lock is not held while the rules run, so cached words stay available meanwhile. Two
    // threads may work out the same word, and the later insert simply replaces the earlier one.
    // Empty results are stored too.
    QStringList tokens = espeak_arpabet(lower);
    std::lock_guard guard(lock);
    cache.insert(lower, tokens);
    return tokens;
}

// Trimming comes first so that the anchored pattern meets the quotes and hyphens at the edges.
// "'rock-" becomes "rock", while the apostrophe in "don't" stays.
QString normalised_word(const QString &word)
{
    static const QRegularExpression edges(QStringLiteral("^['\\-]+|['\\-]+$"));
    return word.trimmed().toLower().remove(edges);
}

bool has_letter(const QString &word)
{
    for (QChar c : word)
        if (c.isLetter())
            return true;
    return false;
}

} // namespace

// An empty path clears the override and brings back the default search.
void set_dictionary_path(const QString &path)
{
    std::lock_guard guard(path_lock);
    path_override = path;
}

QString dictionary_path()
{
    {
        std::lock_guard guard(path_lock);
        if (!path_override.isEmpty())
            return path_override;
    }
    const QString bundled =
        model_registry::resolve_file(QStringLiteral("cmudict"), {QStringLiteral("cmudict-0.4.out")});
    return bundled.isEmpty() ? QString::fromLatin1(DEBIAN_LEXICON) : bundled;
}

void ensure_loaded() { loaded_lexicon(); }

// May trigger the dictionary load, and then throws whatever the load throws.
bool in_dictionary(const QString &word) { return !lookup(normalised_word(word)).isEmpty(); }

QStringList dictionary_words()
{
    const auto &map = loaded_lexicon();
    QStringList words;
    words.reserve(qsizetype(map.size()));
    for (const auto &[word, tokens] : map)
        words << QString::fromStdString(word);
    return words;
}

QStringList arpabet(const QString &word)
{
    const QString lower = normalised_word(word);
    if (!has_letter(lower))
        return {};
    // The whole word goes first, so a hyphenated dictionary entry wins over its separate parts.
    QStringList tokens = lookup(lower);
    if (!tokens.isEmpty())
        return tokens;
    // A compound the dictionary lacks is its parts said in a row.
    if (lower.contains(QLatin1Char('-'))) {
        // The parts hold no hyphen, so the recursion goes one level deep. Each part keeps its own
        // stress, so a compound can carry more than one primary stress.
        for (const QString &part : lower.split(QLatin1Char('-'), Qt::SkipEmptyParts))
            tokens += arpabet(part);
        return tokens;
    }
    return rules_cached(lower);
}

QStringList sentence_tokens(const QString &text)
{
    // "it's 5pm" becomes "it's" and "pm": the digit turns into a space and simplified() merges the
    // run.
    static const QRegularExpression other(QStringLiteral("[^A-Za-z'\\- ]"));
    QString cleaned = text;
    cleaned.replace(other, QStringLiteral(" "));
    QStringList out;
    for (const QString &word : cleaned.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList tokens = arpabet(word);
        if (tokens.isEmpty())
            continue;
        // The separator is added only once a word has produced tokens, so skipped words leave no
        // leading, trailing or doubled " ". In "to - be" the lone hyphen gives nothing and one
        // separator remains.
        if (!out.isEmpty())
            out << QStringLiteral(" ");
        out += tokens;
    }
    return out;
}

} // namespace phonetics
