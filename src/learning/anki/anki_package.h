#pragma once

#include "learning/anki/anki_note.h"

#include <QList>
#include <QString>

// The vocabulary book as a card package: a zip holding the collection (SQLite, the schema
// version-11 layout that card programs import), a "media" map of numbered file names to the
// names the cards use, and the media files under those numbers.
namespace anki {

// Fixed so repeated imports land in the same deck.
inline constexpr qint64 DECK_ID = 1734000000002;

struct ExportSummary {
    QString file;
    int count = 0;
    int with_media = 0;
    // Reason → number of words exported without audio and picture.
    QList<QPair<QString, int>> without_media;
    bool cancelled = false;

    int without_media_count() const;
    // "已导出 3 个单词，其中 1 个没有音频和画面（视频不存在 1 个）"
    QString summary_line() const;
};

// Writes an empty collection file at `path` and fills it with one note and one card per note.
void write_collection(const QString &path, const QList<Note> &notes, const QString &deck_name, qint64 now_ms);

// Packs prepared notes and their media into `path` (replaced in one step).
ExportSummary write_package(const QString &path, const QList<Note> &notes, const QString &deck_name,
                            qint64 now_ms);

// Every word of the book: cuts the media, builds and writes the package. Runs for a while on a
// large book: call it off the GUI thread. Throws AppError when the file cannot be written.
ExportSummary export_apkg(const QString &path, const Progress &progress = {},
                          const std::function<bool()> &cancelled = {});

} // namespace anki
