#include "learning/dictionary/dict_offline.h"

#include "learning/dictionary/offline/wordnet_reader.h"
#include "storage/sqlite_db.h"
#include "utils/app_error.h"

#include <mutex>

namespace dict_offline {
namespace {

struct Location {
    std::mutex mutex;
    std::optional<offline_index::Sources> sources;
    QString path;
};

Location &location()
{
    static Location l;
    return l;
}

std::pair<offline_index::Sources, QString> current_location()
{
    Location &l = location();
    std::lock_guard lock(l.mutex);
    return {l.sources ? *l.sources : offline_index::default_sources(),
            l.path.isEmpty() ? offline_index::default_path() : l.path};
}

// Lower case, straight apostrophes, no punctuation around; "'s" kept (it's, let's are words).
QString cleaned(const QString &raw)
{
    QString w = raw.trimmed().toLower();
    w.replace(QChar(0x2019), QLatin1Char('\''));
    while (!w.isEmpty() && !w.front().isLetterOrNumber())
        w.remove(0, 1);
    while (!w.isEmpty() && !w.back().isLetterOrNumber())
        w.chop(1);
    return w;
}

QString normalised(const QString &raw)
{
    QString w = cleaned(raw);
    if (w.endsWith(QLatin1String("'s")))
        w.chop(2);
    return w;
}

QString label(const QString &pos) { return pos.isEmpty() ? QString() : pos + QLatin1Char('.'); }

// A headword with the part of speech that led to it ("" when nothing implies one).
struct Candidate {
    QString word, pos;
};

// "v 268 n 50" -> how often that part of speech (any, when empty) was met.
int met(const QString &pos_counts, const QString &pos)
{
    const QStringList f = pos_counts.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int total = 0;
    for (qsizetype i = 0; i + 1 < f.size(); i += 2)
        if (pos.isEmpty() || f[i] == pos)
            total += f[i + 1].toInt();
    return total;
}

// Lines whose label is the wanted part of speech's move to the top, the rest keep their order.
QString wanted_first(const QString &lines, const QString &wanted)
{
    QStringList first, rest;
    for (const QString &line : lines.split(QLatin1Char('\n')))
        (line.startsWith(wanted + QLatin1Char(' ')) ? first : rest) << line;
    return (first + rest).join(QLatin1Char('\n'));
}

} // namespace

struct Reader::Impl {
    explicit Impl(const QString &path)
        : db(path), entry(db, "SELECT * FROM entries WHERE word = ?"),
          inflections(db, "SELECT bases FROM inflections WHERE form = ?"),
          sounds(db, "SELECT uk, us FROM pronunciations WHERE word = ?"),
          ranks(db, "SELECT rank FROM ranks WHERE word = ?")
    {
    }

    struct Row {
        QString word, pos, definition_en, example, synonyms, translation, uk, us, pos_counts;
        bool complete() const { return !translation.isEmpty() && !definition_en.isEmpty(); }
    };

    std::optional<Row> row(const QString &word)
    {
        entry.bind(1, word);
        std::optional<Row> r;
        if (entry.step())
            r = Row{word,
                    entry.column_text(1),
                    entry.column_text(2),
                    entry.column_text(3),
                    entry.column_text(4),
                    entry.column_text(5),
                    entry.column_text(6),
                    entry.column_text(7),
                    entry.column_text(8)};
        entry.reset();
        return r;
    }

    // The bases the exception lists name, then those of the rules, each with the part of
    // speech its list or ending implies.
    QList<Candidate> bases(const QString &word)
    {
        QList<Candidate> out;
        inflections.bind(1, word);
        if (inflections.step())
            for (const QString &b : inflections.column_text(0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                out.append({b.section(QLatin1Char('/'), 0, 0), b.section(QLatin1Char('/'), 1)});
        inflections.reset();
        const QString implied = wordnet::implied_pos(word);
        for (const QString &b : wordnet::rule_bases(word))
            out.append({b, implied});
        return out;
    }

    // The form's own sounds: its headword's, else the pronouncing dictionary's (children's is
    // spelled childrens there).
    QPair<QString, QString> sounds_of(const QString &full, const QString &word)
    {
        QString plain = full;
        plain.remove(QLatin1Char('\''));
        for (const QString &w : {full, plain, word}) {
            if (const auto r = row(w); r && !r->uk.isEmpty())
                return {r->uk, r->us};
            sounds.bind(1, w);
            const bool found = sounds.step();
            const QPair<QString, QString> pair{found ? sounds.column_text(0) : QString(),
                                               found ? sounds.column_text(1) : QString()};
            sounds.reset();
            if (found)
                return pair;
        }
        return {};
    }

    // The headword to show and the part of speech to put first.
    std::optional<std::pair<Row, QString>> choose(const QString &full, const QString &word)
    {
        if (full != word)
            if (auto spoken = row(full))
                return std::pair(*spoken, QString());
        const auto own = row(word);
        std::optional<std::pair<Row, QString>> base, partial;
        for (const Candidate &c : bases(word)) {
            if (c.word == word)
                continue;
            auto r = row(c.word);
            if (!r)
                continue;
            if (r->complete()) {
                base = std::pair(*r, c.pos);
                break;
            }
            if (!partial)
                partial = std::pair(*r, c.pos);
        }
        if (own && own->complete()) {
            const QString pos = base ? base->second : QString();
            // "running" the adjective is a headword, but the verb run is what a learner meets.
            const bool base_wins = base && !pos.isEmpty() && met(own->pos_counts, pos) == 0
                                   && met(base->first.pos_counts, pos) > 3 * met(own->pos_counts, {});
            if (base_wins)
                return base;
            return std::pair(*own, pos);
        }
        if (base)
            return base;
        if (own)
            return std::pair(*own, QString());
        return partial;
    }

    Brief brief(const QString &raw)
    {
        const QString word = normalised(raw);
        const auto chosen = word.isEmpty() ? std::nullopt : choose(cleaned(raw), word);
        if (!chosen)
            return {};
        const auto &[r, pos] = *chosen;
        const QString wanted = label(pos);
        const QString chinese = !wanted.isEmpty() && r.translation.contains(wanted + QLatin1Char(' '))
                                    ? wanted_first(r.translation, wanted)
                                    : r.translation;
        return {r.word, chinese.section(QLatin1Char('\n'), 0, 0)};
    }

    std::optional<DictionaryEntry> find(const QString &raw)
    {
        const QString full = cleaned(raw), word = normalised(raw);
        if (word.isEmpty())
            return std::nullopt;
        const auto chosen = choose(full, word);
        if (!chosen)
            return std::nullopt;
        const auto &[r, pos] = *chosen;
        const QString wanted = label(pos);
        const bool has_wanted = !wanted.isEmpty() && r.definition_en.contains(wanted + QLatin1Char(' '));
        const QString english = has_wanted ? wanted_first(r.definition_en, wanted) : r.definition_en;
        const QString chinese = has_wanted ? wanted_first(r.translation, wanted) : r.translation;
        const auto [uk, us] = sounds_of(full, word);

        DictionaryEntry e;
        e.set("word", raw.trimmed());
        e.set("lemma", r.word);
        e.set("phonetic", uk);
        nlohmann::ordered_json phonetics = nlohmann::ordered_json::array();
        if (!uk.isEmpty() || !us.isEmpty()) {
            phonetics.push_back(phonetic_item(uk, QStringLiteral("uk")));
            phonetics.push_back(phonetic_item(us, QStringLiteral("us")));
        }
        e.set_phonetics(phonetics);
        e.set("pos", has_wanted ? wanted : r.pos);
        e.set("definition", chinese.isEmpty() ? english : chinese);
        e.set("definition_en", english);
        e.set("example", r.example);
        e.set("synonyms", r.synonyms);
        e.set("translation", chinese);
        e.set("source", QString::fromLatin1(SOURCE_ID));
        return e;
    }

    int rank(const QString &raw)
    {
        const QString full = cleaned(raw);
        for (const QString &w : {full, full.section(QLatin1Char('\''), 0, 0)}) {
            if (w.isEmpty())
                continue;
            ranks.bind(1, w);
            const int found = ranks.step() ? int(ranks.column_int(0)) : 0;
            ranks.reset();
            if (found)
                return found;
        }
        return 0;
    }

    SqliteDb db;
    SqliteStatement entry, inflections, sounds, ranks;
};

void set_location(const offline_index::Sources &sources, const QString &index_path)
{
    Location &l = location();
    std::lock_guard lock(l.mutex);
    l.sources = sources;
    l.path = index_path;
}

void reset_location()
{
    Location &l = location();
    std::lock_guard lock(l.mutex);
    l.sources.reset();
    l.path.clear();
}

Reader::Reader(const offline_index::Progress &progress)
{
    const auto [sources, path] = current_location();
    offline_index::ensure(sources, path, progress);
    d_ = std::make_unique<Impl>(path);
}

Reader::~Reader() = default;

std::optional<DictionaryEntry> Reader::find(const QString &word) { return d_->find(word); }

Reader::Brief Reader::brief(const QString &word) { return d_->brief(word); }

int Reader::rank(const QString &word) { return d_->rank(word); }

int word_rank(const QString &word) { return Reader().rank(word); }

std::optional<DictionaryEntry> find(const QString &raw_word, const offline_index::Progress &progress)
{
    if (normalised(raw_word).isEmpty())
        return std::nullopt;
    return Reader(progress).find(raw_word);
}

std::optional<DictionaryEntry> find_if_ready(const QString &raw_word)
{
    const auto [sources, path] = current_location();
    if (normalised(raw_word).isEmpty() || !offline_index::ready(sources, path))
        return std::nullopt;
    return Reader::Impl(path).find(raw_word);
}

QString preparing_note()
{
    const auto progress = offline_index::build_progress(current_location().second);
    return progress ? QStringLiteral("离线词典首次准备中… %1%").arg(progress->first) : QString();
}

void prepare(const offline_index::Progress &progress) { Reader{progress}; }

DictionaryEntry lookup(const QString &word)
{
    try {
        if (auto found = find(word))
            return *found;
        DictionaryEntry e;
        e.set("word", word.trimmed());
        e.set("definition", QStringLiteral("离线词典未收录该词"));
        e.set("source", QString::fromLatin1(SOURCE_ID));
        return e;
    } catch (...) {
        DictionaryEntry e;
        e.set("word", word.trimmed());
        e.set("definition", QStringLiteral("查询失败：%1").arg(current_exception_message()));
        e.set("source", QStringLiteral("error"));
        return e;
    }
}

QStringList lemmas(const QString &raw_word)
{
    const QString word = normalised(raw_word);
    if (word.isEmpty())
        return {};
    const auto [sources, path] = current_location();
    offline_index::ensure(sources, path);
    Reader::Impl index(path);
    QStringList found;
    if (index.row(word))
        found << word;
    for (const Candidate &c : index.bases(word))
        if (!found.contains(c.word) && index.row(c.word))
            found << c.word;
    return found;
}

} // namespace dict_offline
