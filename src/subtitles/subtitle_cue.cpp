#include "subtitles/subtitle_cue.h"

#include <algorithm>

bool is_cjk_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

bool is_sentence_end(const QString &text)
{
    static const QString marks = QStringLiteral(".!?\u3002\uFF01\uFF1F\u2026");
    // U+2019 is deliberately not a closer: it is far more often an apostrophe ("goin'").
    static const QString closers = QStringLiteral("'\")]\u300F\u300D\u201D");
    qsizetype i = text.size();
    while (i > 0 && text.at(i - 1).isSpace())
        --i;
    while (i > 0 && closers.contains(text.at(i - 1)))
        --i;
    return i > 0 && marks.contains(text.at(i - 1));
}

QString join_cue_texts(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (is_cjk_char(a.back()) || is_cjk_char(b.front()))
        return a + b;
    return a + QLatin1Char(' ') + b;
}

SubtitleCues merge_sentence_fragments(const SubtitleCues &cues, double max_duration, double max_gap)
{
    // Joining: captions arrive in word- or clause-sized pieces; a piece is added to the open
    // cue until a sentence ends, a pause is too long, or the cue would grow past max_duration
    // (the last rule keeps unpunctuated automatic captions from running together for minutes).
    SubtitleCues joined;
    joined.reserve(cues.size());
    for (const SubtitleCue &cue : cues) {
        if (!joined.isEmpty()) {
            SubtitleCue &open = joined.back();
            if (!is_sentence_end(open.text) && cue.start - open.end <= max_gap &&
                cue.end - open.start <= max_duration) {
                open.text = join_cue_texts(open.text, cue.text);
                open.translation = join_cue_texts(open.translation, cue.translation);
                open.end = std::max(open.end, cue.end);
                continue;
            }
        }
        SubtitleCue copy = cue;
        copy.index = int(joined.size());
        joined.append(copy);
    }

    // Clamping and folding: rolling captions overlap their successors, which would make the
    // current cue flicker and the loop range wrong; what is left shorter than 0.2 s cannot be
    // studied on its own and goes into the next cue.
    SubtitleCues out;
    out.reserve(joined.size());
    for (qsizetype i = 0; i < joined.size(); ++i) {
        SubtitleCue cue = joined[i];
        if (i + 1 < joined.size()) {
            SubtitleCue &next = joined[i + 1];
            if (cue.end > next.start)
                cue.end = next.start;
            if (cue.end - cue.start < 0.2) {
                next.text = join_cue_texts(cue.text, next.text);
                next.translation = join_cue_texts(cue.translation, next.translation);
                next.start = std::min(cue.start, next.start);
                continue;
            }
        }
        cue.index = int(out.size());
        out.append(cue);
    }
    return out;
}

qsizetype find_current_position(const SubtitleCues &cues, double time)
{
    // First cue that starts after `time`; only the cues before it can cover it.
    const auto after = std::upper_bound(cues.cbegin(), cues.cend(), time,
                                        [](double t, const SubtitleCue &c) { return t < c.start; });
    qsizetype i = after - cues.cbegin() - 1;
    if (i < 0 || !(time < cues[i].end))
        return -1;
    // Overlapping neighbours: the earliest of the run that still covers `time` wins.
    while (i > 0 && time < cues[i - 1].end)
        --i;
    return i;
}

std::optional<SubtitleCue> find_current(const SubtitleCues &cues, double time)
{
    const qsizetype i = find_current_position(cues, time);
    if (i < 0)
        return std::nullopt;
    return cues[i];
}
