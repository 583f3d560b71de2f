#include "learning/dictionary/offline/wordnet_reader.h"

#include <QFile>
#include <QMap>

#include <algorithm>
#include <array>

namespace wordnet {
namespace {

const char *const FILE_POS[] = {"noun", "verb", "adj", "adv"};
const char *const SHORT_POS[] = {"n", "v", "adj", "adv"};

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString word_text(QByteArray raw)
{
    // Adjectives carry their syntactic marker: "galore(ip)".
    const int paren = raw.indexOf('(');
    if (paren > 0)
        raw.truncate(paren);
    return QString::fromUtf8(raw).replace(QLatin1Char('_'), QLatin1Char(' '));
}

// The synset line that starts at `offset` (the offsets are byte positions in the data file).
Sense read_synset(const QByteArray &data, qint64 offset, const QString &pos, const QString &lemma)
{
    Sense s;
    s.pos = pos;
    if (offset < 0 || offset >= data.size())
        return s;
    qint64 end = data.indexOf('\n', offset);
    if (end < 0)
        end = data.size();
    const QByteArray line = data.mid(offset, end - offset);
    const int bar = line.indexOf(" | ");
    const QList<QByteArray> fields = line.left(bar < 0 ? line.size() : bar).split(' ');
    if (fields.size() > 4) {
        const int count = fields[3].toInt(nullptr, 16);
        for (int i = 0; i < count && 4 + 2 * i < fields.size(); ++i) {
            const QString w = word_text(fields[4 + 2 * i]);
            if (w.compare(lemma, Qt::CaseInsensitive) != 0 && !s.synonyms.contains(w))
                s.synonyms << w;
        }
    }
    if (bar < 0)
        return s;
    QStringList definition;
    for (const QString &part : QString::fromUtf8(line.mid(bar + 3)).trimmed().split(QStringLiteral("; "))) {
        const QString p = part.trimmed();
        if (p.startsWith(QLatin1Char('"'))) {
            if (s.example.isEmpty())
                s.example = p.mid(1, p.indexOf(QLatin1Char('"'), 1) - 1);
        } else if (!p.isEmpty()) {
            definition << p;
        }
    }
    s.definition = definition.join(QStringLiteral("; "));
    return s;
}

struct IndexRow {
    int tagged = 0;
    QList<qint64> offsets;
};

// lemma -> row, for one part of speech. Lines of the licence header start with a blank.
QHash<QString, IndexRow> read_index(const QString &path)
{
    QHash<QString, IndexRow> rows;
    const QByteArray all = read_all(path);
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty() || line.startsWith(' '))
            continue;
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() < 6 || f[0].contains('_'))
            continue;
        const int synsets = f[2].toInt();
        const int pointers = f[3].toInt();
        const int tagged_at = 4 + pointers + 1;
        if (tagged_at >= f.size())
            continue;
        IndexRow row;
        row.tagged = f[tagged_at].toInt();
        for (int i = 0; i < synsets && tagged_at + 1 + i < f.size(); ++i)
            row.offsets << f[tagged_at + 1 + i].toLongLong();
        rows.insert(QString::fromUtf8(f[0]), row);
    }
    return rows;
}

// lemma -> how often each part of speech (in FILE_POS order) was met in the tagged texts.
// A sense key reads "run%2:38:00::"; the digit after % is the synset type, 5 an adjective
// satellite.
QHash<QString, std::array<int, 4>> read_counts(const QString &dir)
{
    QHash<QString, std::array<int, 4>> counts;
    const QByteArray all = read_all(dir + QStringLiteral("/cntlist.rev"));
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const int percent = f[0].indexOf('%');
        if (f.size() < 3 || percent <= 0 || percent + 1 >= f[0].size())
            continue;
        const int type = f[0][percent + 1] - '1';
        if (type < 0 || type > 4)
            continue;
        auto it = counts.find(QString::fromUtf8(f[0].left(percent)));
        if (it == counts.end())
            it = counts.insert(QString::fromUtf8(f[0].left(percent)), {0, 0, 0, 0});
        (*it)[type == 4 ? 2 : type] += f[2].toInt();
    }
    return counts;
}

} // namespace

void read_lemmas(const QString &dir, int max_senses, const std::function<void(const Lemma &)> &visit)
{
    QHash<QString, IndexRow> index[4];
    QByteArray data[4];
    QMap<QString, bool> words; // sorted, so the visit order (and the index file) is stable
    for (int p = 0; p < 4; ++p) {
        index[p] = read_index(dir + QStringLiteral("/index.") + QLatin1String(FILE_POS[p]));
        data[p] = read_all(dir + QStringLiteral("/data.") + QLatin1String(FILE_POS[p]));
        for (auto it = index[p].cbegin(); it != index[p].cend(); ++it)
            words.insert(it.key(), true);
    }
    const QHash<QString, std::array<int, 4>> counts = read_counts(dir);
    for (auto w = words.cbegin(); w != words.cend(); ++w) {
        Lemma lemma;
        lemma.word = w.key();
        QList<int> present;
        for (int p = 0; p < 4; ++p)
            if (index[p].contains(lemma.word))
                present << p;
        // How often each part of speech was met in the tagged texts tells the usual one; the
        // number of tagged senses settles the rest.
        const std::array<int, 4> met = counts.value(lemma.word, {0, 0, 0, 0});
        std::stable_sort(present.begin(), present.end(), [&](int a, int b) {
            if (met[a] != met[b])
                return met[a] > met[b];
            return index[a][lemma.word].tagged > index[b][lemma.word].tagged;
        });
        for (int p : present) {
            lemma.pos_order << QLatin1String(SHORT_POS[p]);
            lemma.pos_counts << met[p];
            const IndexRow &row = index[p][lemma.word];
            for (int i = 0; i < row.offsets.size() && i < max_senses; ++i)
                lemma.senses << read_synset(data[p], row.offsets[i], QLatin1String(SHORT_POS[p]), lemma.word);
        }
        visit(lemma);
    }
}

QHash<QString, QList<Base>> read_exceptions(const QString &dir)
{
    QHash<QString, QList<Base>> forms;
    for (int p = 0; p < 4; ++p) {
        const QByteArray all =
            read_all(dir + QLatin1Char('/') + QLatin1String(FILE_POS[p]) + QStringLiteral(".exc"));
        for (const QByteArray &line : all.split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(' ');
            if (f.size() < 2 || f[0].contains('_'))
                continue;
            QList<Base> &bases = forms[QString::fromUtf8(f[0])];
            for (int i = 1; i < f.size(); ++i) {
                const Base base{word_text(f[i]), QLatin1String(SHORT_POS[p])};
                const bool known = std::any_of(bases.cbegin(), bases.cend(), [&](const Base &b) {
                    return b.word == base.word && b.pos == base.pos;
                });
                if (!known)
                    bases << base;
            }
        }
    }
    return forms;
}

QString implied_pos(const QString &form)
{
    if (form.endsWith(QLatin1String("ing")) || form.endsWith(QLatin1String("ed")))
        return QStringLiteral("v");
    if (form.endsWith(QLatin1String("er")) || form.endsWith(QLatin1String("est")))
        return QStringLiteral("adj");
    return {};
}

QStringList rule_bases(const QString &form)
{
    // Suffix -> replacement, nouns, then verbs, then adjectives.
    static const QList<QPair<QString, QString>> rules = {
        {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"}, {"shes", "sh"}, {"men", "man"},
        {"ies", "y"}, {"s", ""},    {"es", "e"},  {"es", ""},     {"ed", "e"},    {"ed", ""},
        {"ing", "e"}, {"ing", ""},  {"er", ""},   {"est", ""},    {"er", "e"},    {"est", "e"}};
    QStringList bases;
    for (const auto &[suffix, replacement] : rules) {
        if (form.size() > suffix.size() + 1 && form.endsWith(suffix)) {
            const QString base = form.chopped(suffix.size()) + replacement;
            if (!bases.contains(base))
                bases << base;
            // stopping -> stop, bigger -> big: the consonant doubled before the ending.
            const bool doubled = replacement.isEmpty() && base.size() > 2
                                 && base.back() == base[base.size() - 2]
                                 && !QStringLiteral("aeiouls").contains(base.back());
            if (doubled && !bases.contains(base.chopped(1)))
                bases << base.chopped(1);
        }
    }
    return bases;
}

QStringList source_files(const QString &dir)
{
    QStringList files;
    for (const char *pos : FILE_POS)
        files << dir + QStringLiteral("/index.") + QLatin1String(pos)
              << dir + QStringLiteral("/data.") + QLatin1String(pos)
              << dir + QLatin1Char('/') + QLatin1String(pos) + QStringLiteral(".exc");
    return files << dir + QStringLiteral("/cntlist.rev");
}

} // namespace wordnet
