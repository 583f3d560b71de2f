#pragma once

#include "storage/vocab_store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

// One sentence card per saved word, shared by the package export and the live send to a
// running card program: the note type (fields, templates, style), the fields of a word and
// the media cut from its video.
namespace anki {

inline std::string to_utf8(const QString &s) { return s.toStdString(); }

inline constexpr const char *MODEL_NAME = "澄屿英语 句子卡";
// Fixed so that a second import of a package updates the note type instead of adding a copy.
inline constexpr qint64 MODEL_ID = 1734000000001;

// Word, Phonetic, Chinese, Definition, Sentence, Audio, Picture, in this order.
const QStringList &field_names();
QString front_template();
QString back_template();
QString card_css();

// The sentence as HTML with every occurrence of the word (and its inflections that start
// with it: run → runs, running) wrapped in <b class="hl">; other text escaped.
QString highlight_word(const QString &sentence, const QString &word);

// Media files of one note, in a folder of the caller's.
struct NoteMedia {
    QString audio_path; // empty when there is none
    QString picture_path;
    QString audio_name; // the name the card refers to
    QString picture_name;
};

struct Note {
    vocab::VocabItem item;
    NoteMedia media;
    // Why the note has no media, for the summary (empty when it has them).
    QString missing_media;
};

// The line with some padding, so the first and last syllables are not clipped.
inline constexpr double CLIP_PADDING_S = 0.3;

// Cuts the line's audio and a picture at its middle from the word's video into `dir`. A word
// without a local video file or without a line time gets none, with the reason set.
Note prepare_note(const vocab::VocabItem &item, const QString &dir);

// The note's field values in field_names() order. With `media_in_fields` the Audio and
// Picture fields carry the [sound:] and <img> references; without, they stay empty (the live
// send attaches the files and lets the receiver fill them).
QStringList note_fields(const Note &note, bool media_in_fields = true);

// Notes for many words, reporting (done, total) after each; `cancelled` (may be empty) stops
// early, returning the notes made so far.
using Progress = std::function<void(int done, int total)>;
QList<Note> prepare_notes(const QList<vocab::VocabItem> &items, const QString &dir,
                          const Progress &progress = {}, const std::function<bool()> &cancelled = {});

} // namespace anki
