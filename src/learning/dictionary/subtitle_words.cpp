#include "learning/dictionary/subtitle_words.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace subtitle_words {
namespace {

// One spelling of the file, lower case, as its tokens met it.
struct Form {
    int count = 0;
    int first_cue = -1;
    bool ever_lower = false;     // met at least once starting in lower case
    bool capital_inside = false; // met capitalised where no sentence starts
};

bool is_pronoun_i(const QString &lower)
{
    return lower == QLatin1String("i") || lower.startsWith(QLatin1String("i'"));
}

// A word that is always capitalised, even where no sentence starts, is taken for a name.
bool is_name(const QString &lower, const Form &f)
{
    return !f.ever_lower && f.capital_inside && !is_pronoun_i(lower);
}

QString plain_text(const QString &text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>|\\{[^}]*\\}"));
    return QString(text).remove(tags).simplified();
}

} // namespace

QString band(int rank)
{
    return rank <= 0 ? QStringLiteral("beyond") : QStringLiteral("%1k").arg((rank + 999) / 1000);
}

Report analyse(const SubtitleCues &cues, int level, dict_offline::Reader &reader)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+(?:['\u2019][A-Za-z]+)*"));
    Report report;
    report.level = level;
    QHash<QString, Form> forms;
    QStringList lines;
    lines.reserve(cues.size());
    for (const SubtitleCue &cue : cues) {
        const QString text = plain_text(cue.text);
        lines << text;
        auto it = word.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            const QString token = m.captured(0);
            // A sentence starts at the line's start, after . ! ? and after a speaker's dash.
            const QString before = text.left(m.capturedStart()).trimmed();
            const bool starts = before.isEmpty() || QStringLiteral(".!?-\u2026\"").contains(before.back());
            Form &f = forms[token.toLower().replace(QChar(0x2019), QLatin1Char('\''))];
            ++f.count;
            ++report.tokens;
            if (f.first_cue < 0)
                f.first_cue = int(lines.size() - 1);
            if (token.front().isLower())
                f.ever_lower = true;
            else if (!starts)
                f.capital_inside = true;
        }
    }

    QHash<QString, Word> lemmas;
    QHash<QString, int> first_cue;
    int covered = 0;
    for (auto it = forms.cbegin(); it != forms.cend(); ++it) {
        const dict_offline::Reader::Brief brief = reader.brief(it.key());
        int rank = brief.lemma.isEmpty() ? 0 : reader.rank(brief.lemma);
        if (rank == 0)
            rank = reader.rank(it.key());
        if (rank > 0 && rank <= level) {
            covered += it->count;
            continue;
        }
        if (brief.lemma.isEmpty() || is_name(it.key(), *it))
            continue;
        Word &w = lemmas[brief.lemma];
        if (w.lemma.isEmpty()) {
            w = Word{brief.lemma, 0, rank, band(rank), brief.gloss, {}};
            first_cue.insert(brief.lemma, it->first_cue);
        }
        w.count += it->count;
        first_cue[brief.lemma] = std::min(first_cue[brief.lemma], it->first_cue);
    }
    report.coverage = report.tokens ? double(covered) / report.tokens : 0;
    for (auto it = lemmas.begin(); it != lemmas.end(); ++it) {
        it->first_line = lines.value(first_cue.value(it.key()));
        report.words << *it;
    }
    std::sort(report.words.begin(), report.words.end(), [](const Word &a, const Word &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.lemma < b.lemma;
    });
    return report;
}

} // namespace subtitle_words
