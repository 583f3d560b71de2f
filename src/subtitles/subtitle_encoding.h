#pragma once

#include <QByteArray>
#include <QString>

// Subtitle files come in whatever encoding their maker's editor used: GB18030/GBK and Big5
// for Chinese releases, UTF-16 from Windows tools, UTF-8 with or without a byte-order mark.

// Files larger than this are refused: no subtitle file comes near it, and a video picked by
// mistake in the open dialog would otherwise be read whole and scanned on the GUI thread.
inline constexpr qint64 MAX_SUBTITLE_FILE_BYTES = 64LL * 1024 * 1024;

struct DecodedSubtitle {
    QString text;
    QString encoding;            // the name the text was decoded with
    qsizetype dropped_bytes = 0; // input bytes that did not decode
};

// The detector's guess for the whole content, or an empty string when it has none.
QString detect_subtitle_encoding(const QByteArray &bytes);

// The decoder name used for a detector guess: GB2312/GBK/GB18030 read as GB18030, Big5 as
// BIG5-HKSCS, no guess as UTF-8 (or UTF-16 when the NUL bytes give it away), any other
// name unchanged.
QString decoder_for_guess(const QString &guess, const QByteArray &bytes);

// Decodes with iconv. Bytes that do not decode are dropped (counted in `dropped` when given);
// a leading byte-order mark is removed. Throws AppError when iconv does not know the encoding.
QString decode_bytes(const QByteArray &bytes, const QString &encoding, qsizetype *dropped = nullptr);

// Detects and decodes.
DecodedSubtitle decode_subtitle_bytes(const QByteArray &bytes);

// Reads a whole file and decodes it. Throws AppError when the file cannot be read or is
// larger than MAX_SUBTITLE_FILE_BYTES.
DecodedSubtitle read_subtitle_file(const QString &path);
