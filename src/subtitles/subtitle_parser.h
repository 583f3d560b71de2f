#pragma once

#include "subtitles/subtitle_cue.h"

#include <QString>

// Readers for SubRip, WebVTT and ASS/SSA. Each returns the cues in file order, numbered from
// 0, with cleaned multi-line text and an empty translation. Cues without a time line or
// without text are skipped silently. A cue whose time stamp cannot be read (letters, two
// fractions, a number too large for a time) is skipped too, and counted in `skipped` when
// given; when no cue at all is left because of that, the file fails with the first such
// cue's AppError. A file that cannot be read fails with AppError. Where the blank line
// between two cues is missing, a WebVTT line holding "-->" begins the next cue, and so does a
// SubRip line that is a readable time line (with the number line above it, if any).
SubtitleCues parse_srt(const QString &path);
SubtitleCues parse_vtt(const QString &path);
SubtitleCues parse_ass(const QString &path);

// The same readers over text that is already decoded.
SubtitleCues parse_srt_text(const QString &text, int *skipped = nullptr);
SubtitleCues parse_vtt_text(const QString &text, int *skipped = nullptr);
SubtitleCues parse_ass_text(const QString &text, int *skipped = nullptr);

// Keeps, in each cue, the lines of `lang` ("en" or "zh") and the neutral lines; drops cues
// left empty and renumbers. When no cue survives, or `lang` is neither, the input comes back
// unchanged, so a one-language file loaded as the other language still shows its text.
SubtitleCues filter_cues_by_lang(const SubtitleCues &cues, const QString &lang);

// A subtitle file as its reader found it: decoded and read into cues, before any language
// filter or flattening. Reading once and finishing for each language spares decoding and
// parsing a bilingual file again for the second language.
struct RawSubtitle {
    QString file_name; // for the log
    QString encoding;  // the name the file was decoded with
    qsizetype dropped_bytes = 0;
    SubtitleCues cues; // in file order, lines of both languages kept
    int skipped = 0;   // cues left out for unreadable time stamps (also logged)
};

// Reads and decodes a file, with the reader chosen by its extension (.vtt, .ass/.ssa,
// anything else as SubRip). Throws AppError.
RawSubtitle read_subtitle_cues(const QString &path);

// The cues of `raw` for `lang` ("en", "zh", or empty for all lines), each text flattened to
// one line, in start order and numbered from 0.
SubtitleCues finish_subtitle_cues(const RawSubtitle &raw, const QString &lang = {});

// Reads a subtitle file chosen by its extension (.vtt, .ass/.ssa, anything else as SubRip),
// keeps the lines of `lang` when given, and flattens every text to one line. The cues come
// back in start order, numbered from 0 (files are almost always written that way already;
// stepping from cue to cue and find_current rely on it). `encoding`, when given, receives the
// name the file was decoded with; `skipped` the number of cues left out for unreadable time
// stamps (also logged). Throws AppError. The same as finishing one read for `lang`.
SubtitleCues parse_subtitle(const QString &path, const QString &lang = {}, QString *encoding = nullptr,
                            int *skipped = nullptr);
