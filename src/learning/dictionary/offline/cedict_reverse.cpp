#include "learning/dictionary/offline/cedict_reverse.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace cedict_reverse {
namespace {

QString data_file(const QString &package_dir) { return package_dir + QStringLiteral("/data/all.js"); }

// The weights were tuned against the first meaning a learner expects for a few hundred common
// film words (man 男人, eat 吃, child 孩子 ...); a weight's unit is one step of log(count).
constexpr double GLOSS_COST = 2.0;     // per gloss before the matching one
constexpr double PART_COST = 0.3;      // per "; "-part before it inside one gloss
constexpr double TWO_CHARS = 1.5;      // the everyday word is most often a two-character one
constexpr double PER_EXTRA_CHAR = 0.6; // beyond two
constexpr double MORPHEME_COST = 3.0;  // 妇, 汉: a part of words, or an abbreviation, in jieba's tags
constexpr double FUNCTION_COST = 4.0;  // 于, 把, 着: a single character that is mostly grammar
constexpr double VERB_PAIR_COST = 1.0; // everyday verbs are often one character (跑, 吃, 看)
constexpr double KEEP_WITHIN = 4.0;    // candidates this far below the best are dropped

// Marks that make a sense a poor first choice for a learner, with how much they cost.
double mark_penalty(const QString &mark)
{
    static const QList<QPair<QString, double>> costs = {
        {"literary", 3.0},       {"archaic", 3.0},   {"old", 3.0},
        {"classical", 3.0},      {"tw", 2.0},        {"slang", 2.0},
        {"internet slang", 2.5}, {"euphemism", 2.0}, {"loanword", 1.0},
        {"bound form", 0.7},     {"coll.", 0.3},     {"formal", 0.5},
        {"plural", 1.0},         {"polite", 0.5},    {"honorific", 1.0}};
    if (mark.contains(QLatin1String("dialect")))
        return 3.0;
    for (const auto &[name, cost] : costs)
        if (mark == name || mark.startsWith(name + QLatin1Char(' '))
            || mark.startsWith(name + QLatin1Char(',')))
            return cost;
    return 0.1; // an explanation rather than a mark
}

// Every substring of up to four characters of each headword, counted once per headword.
QHash<QString, int> containment_counts(const QStringList &headwords)
{
    QHash<QString, int> counts;
    counts.reserve(int(headwords.size()) * 6);
    for (const QString &h : headwords) {
        QSet<QString> seen;
        for (int len = 1; len <= 4; ++len)
            for (int i = 0; i + len <= h.size(); ++i)
                seen.insert(h.mid(i, len));
        for (const QString &s : seen)
            ++counts[s];
    }
    return counts;
}

double headword_weight(const QString &headword, const Frequency &frequency)
{
    double weight = std::log(1.0 + frequency.count) + (headword.size() == 2 ? TWO_CHARS : 0)
                    - PER_EXTRA_CHAR * double(std::max<qsizetype>(0, headword.size() - 2));
    const QString &tag = frequency.tag;
    if (tag.endsWith(QLatin1Char('g')) || tag == QLatin1String("j"))
        weight -= MORPHEME_COST;
    if (headword.size() == 1 && !tag.isEmpty() && QStringLiteral("pcudmqyeof").contains(tag.front()))
        weight -= FUNCTION_COST;
    return weight;
}

QStringList glosses_of(const nlohmann::json &field)
{
    QStringList out;
    if (field.is_string())
        out << QString::fromStdString(field.get<std::string>());
    else if (field.is_array())
        for (const auto &g : field)
            if (g.is_string())
                out << QString::fromStdString(g.get<std::string>());
    return out;
}

} // namespace

QString gloss_key(const QString &gloss, bool *verb, double *penalty)
{
    static const QRegularExpression parenthesis(QStringLiteral("\\(([^()]*)\\)"));
    static const QRegularExpression one_word(QStringLiteral("^[a-z][a-z'-]*$"));
    static const QStringList skipped = {
        "variant of", "old variant", "surname", "cl:",          "see ",
        "abbr",       "classifier",  "used in", "also written", "japanese variant"};
    QString g = gloss.trimmed().toLower();
    double cost = 0;
    auto m = parenthesis.globalMatch(g);
    while (m.hasNext())
        cost += mark_penalty(m.next().captured(1).trimmed());
    g.remove(parenthesis);
    g = g.simplified();
    for (const QString &s : skipped)
        if (g.startsWith(s))
            return {};
    const bool is_verb = g.startsWith(QLatin1String("to "));
    if (is_verb)
        g = g.mid(3);
    for (const char *article : {"a ", "an ", "the "})
        if (g.startsWith(QLatin1String(article)))
            g = g.mid(int(qstrlen(article)));
    while (!g.isEmpty() && (g.back() == QLatin1Char('.') || g.back() == QLatin1Char(',')))
        g.chop(1);
    if (!one_word.match(g).hasMatch())
        return {};
    if (verb)
        *verb = is_verb;
    if (penalty)
        *penalty = cost;
    return g;
}

Frequencies read_frequencies(const QString &path)
{
    Frequencies out;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = file.readAll();
    out.reserve(all.count('\n') + 1);
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() >= 2)
            out.insert(QString::fromUtf8(f[0]),
                       {f[1].toInt(), f.size() > 2 ? QString::fromLatin1(f[2]) : QString()});
    }
    return out;
}

Index read(const QString &package_dir, const Frequencies &frequencies)
{
    QFile file(data_file(package_dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // A JavaScript module: "export default {...}".
    const qsizetype start = text.indexOf('{');
    if (start < 0)
        return {};
    const auto doc =
        nlohmann::json::parse(text.constData() + start, text.constData() + text.size(), nullptr, false);
    if (!doc.is_object() || !doc.contains("all") || !doc["all"].is_array())
        return {};
    const auto &rows = doc["all"];

    QStringList headwords;
    for (const auto &row : rows)
        if (row.is_array() && row.size() > 3 && row[1].is_string())
            headwords << QString::fromStdString(row[1].get<std::string>());
    headwords.removeDuplicates();
    // Without the word list, a headword inside many others (书 is in hundreds) counts as common.
    const QHash<QString, int> contained =
        frequencies.isEmpty() ? containment_counts(headwords) : QHash<QString, int>();

    Index index;
    for (const auto &row : rows) {
        if (!row.is_array() || row.size() <= 3 || !row[1].is_string())
            continue;
        const QString headword = QString::fromStdString(row[1].get<std::string>());
        // Latin letters and digits are not a Chinese gloss.
        if (headword.isEmpty() || headword.front().unicode() < 0x2E80)
            continue;
        const double weight =
            headword_weight(headword, frequencies.isEmpty() ? Frequency{contained.value(headword), {}}
                                                            : frequencies.value(headword));
        const QStringList glosses = glosses_of(row[3]);
        for (int position = 0; position < glosses.size(); ++position) {
            const QStringList parts = glosses[position].split(QStringLiteral("; "));
            for (int part = 0; part < parts.size(); ++part) {
                bool verb = false;
                double penalty = 0;
                const QString key = gloss_key(parts[part], &verb, &penalty);
                const double pair_cost = verb && headword.size() == 2 ? VERB_PAIR_COST : 0;
                if (!key.isEmpty())
                    index[key].append(
                        {headword, weight - GLOSS_COST * position - PART_COST * part - penalty - pair_cost,
                         verb});
            }
        }
    }
    return index;
}

QString render(const QList<Candidate> &candidates, bool verb_first, const QString &other_label, int per_line)
{
    // One headword may come from several entries (readings): its best score counts.
    QHash<QString, double> best[2];
    for (const Candidate &c : candidates) {
        QHash<QString, double> &group = best[c.verb ? 1 : 0];
        const auto it = group.find(c.headword);
        if (it == group.end() || *it < c.score)
            group.insert(c.headword, c.score);
    }
    QStringList lines[2];
    for (int v = 0; v < 2; ++v) {
        QList<QPair<double, QString>> ranked;
        for (auto it = best[v].cbegin(); it != best[v].cend(); ++it)
            ranked.append({-it.value(), it.key()});
        std::sort(ranked.begin(), ranked.end());
        QStringList words;
        for (int i = 0; i < ranked.size() && i < per_line && ranked[i].first - ranked[0].first <= KEEP_WITHIN;
             ++i)
            words << ranked[i].second;
        if (words.isEmpty())
            continue;
        const QString label = v == 1 ? QStringLiteral("v.") : other_label;
        lines[v] << (label.isEmpty() ? QString() : label + QLatin1Char(' '))
                        + words.join(QStringLiteral("；"));
    }
    const QStringList ordered = verb_first ? lines[1] + lines[0] : lines[0] + lines[1];
    return ordered.join(QLatin1Char('\n'));
}

QStringList source_files(const QString &package_dir)
{
    return {package_dir + QStringLiteral("/package.json"), data_file(package_dir)};
}

} // namespace cedict_reverse
