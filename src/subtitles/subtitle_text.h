#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

// Text rules shared by the subtitle readers.

// SubRip/WebVTT time stamp ("00:01:02,500", "01:02.500", "5") in seconds. The fraction is
// read as a whole number of milliseconds whatever its length. Throws AppError for a part that
// is not a finite number, for more than three clock parts or more than one fraction separator.
double _to_seconds(const QString &stamp);

// The same without the exception: nothing where _to_seconds would throw. The readers try
// every line that looks like a time line, and most files hold none that fails.
std::optional<double> read_stamp(const QString &stamp);

// The message a time stamp that cannot be read fails with ("字幕时间格式错误：…").
QString bad_stamp_message(const QString &stamp);

// ASS/SSA time stamp ("0:01:02.50"): a two-digit fraction is centiseconds, any other length
// milliseconds. A stamp that does not start with h:mm:ss and a fraction counts as 0.0. A stamp
// whose numbers are too large to make a finite time throws AppError.
double _to_seconds_ass(const QString &stamp);

// Removes override codes, karaoke time stamps and formatting tags, collapses white space in
// each line and drops empty lines. Line breaks stay: they separate the languages of a
// bilingual cue.
QString _clean_text(const QString &text);

// "zh", "en", or "" for a line with neither CJK characters nor Latin letters (a neutral line
// such as music notes or "...").
QString _line_lang(const QString &line);

// All runs of white space, line breaks included, become one blank; the ends are trimmed.
QString flatten_text(const QString &text);

// Turns CR LF and lone CR line ends into LF.
QString normalize_line_ends(QString text);

// A pattern compiled on the spot. The readers keep their patterns in function-local statics
// and may run on worker threads; compiling before the static is published means no thread
// ever triggers the lazy compilation while another one matches.
QRegularExpression compiled_regex(const QString &pattern, QRegularExpression::PatternOptions options = {});
