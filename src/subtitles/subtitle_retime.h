#pragma once

#include <QByteArray>
#include <QString>

// A corrected copy of a subtitle file: only the time stamps change, mapped through
// t × scale + offset (never below 0). Everything else (numbers, styles, WebVTT settings,
// ASS headers, line endings) and the file's encoding and byte-order mark stay as they were,
// so the copy opens wherever the original did.

// The time stamps of SubRip ("srt"), WebVTT ("vtt") or ASS/SSA ("ass") text, rewritten.
QString retime_subtitle_text(const QString &text, const QString &format, double scale, double offset);

// The format a file name stands for, as the readers choose it: "vtt", "ass", else "srt".
QString subtitle_format_of(const QString &path);

// Encodes with iconv into `encoding` (a name decode_bytes used). Throws AppError when iconv
// does not know the encoding or a character has no place in it.
QByteArray encode_text(const QString &text, const QString &encoding);

// Reads `in`, rewrites its time stamps and writes `out` in the same format and encoding.
// Throws AppError.
void write_retimed_subtitle(const QString &in, const QString &out, double scale, double offset);
