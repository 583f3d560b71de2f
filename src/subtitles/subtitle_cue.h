#pragma once

#include <QList>
#include <QString>

#include <optional>

// One subtitle line on the video's time axis. The whole program studies with this record:
// sentence stepping, looping, shadowing and the subtitle band all work one cue at a time.
struct SubtitleCue {
    int index = 0;       // position in its list, 0..n-1 (live subtitles: the segment number)
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds, exclusive: the cue covers start <= t < end
    QString text;        // a single line once parse_subtitle has run
    QString translation; // the Chinese text paired with this cue

    friend bool operator==(const SubtitleCue &, const SubtitleCue &) = default;
};

using SubtitleCues = QList<SubtitleCue>;

// U+3400–U+4DBF, U+4E00–U+9FFF, U+F900–U+FAFF.
bool is_cjk_char(QChar c);

// Whether the right-trimmed text ends in . ! ? 。 ！ ？ … followed only by closing quotes or
// brackets (' " ) ] 』 」 ”).
bool is_sentence_end(const QString &text);

// Joins two subtitle texts: no blank next to a CJK character, one blank otherwise; an empty
// side gives the other side unchanged.
QString join_cue_texts(const QString &a, const QString &b);

// Joins word- and half-sentence-sized caption cues into sentence-sized cues, then removes
// overlaps and folds slivers shorter than 0.2 s into their successor. Returns new cues,
// numbered from 0; the input is not changed.
SubtitleCues merge_sentence_fragments(const SubtitleCues &cues, double max_duration = 10.0,
                                      double max_gap = 1.0);

// The cue covering `time`, found by binary search on the starts, so the list must be in start
// order (parse_subtitle, merge_sentence_fragments, align_subtitles and live subtitles all
// give such lists). Where cues overlap, the one earlier in the list wins. The answer is that
// of a scan through the whole list unless a long cue holds a shorter one that has already
// ended: the search then stops at the ended one, as the alignment does.
std::optional<SubtitleCue> find_current(const SubtitleCues &cues, double time);

// The same, as a position in the list (-1 for none).
qsizetype find_current_position(const SubtitleCues &cues, double time);
