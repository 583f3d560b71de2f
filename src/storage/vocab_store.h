#pragma once

#include "storage/vocab_schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// vocab.db: the learner's vocabulary book and its review ladder. Every operation opens its
// own connection and runs the schema step and its own statements in one transaction, so a
// process killed at any moment leaves the book as it was before or after the operation.
// Operations that read the clock take `now` as their last parameter; callers leave it at its
// default, tests pass a fixed time. Failures throw AppError.
namespace vocab {

struct VocabItem {
    int64_t id = 0;
    QString word;
    QString phonetic;
    QString pos;
    QString definition;
    QString example;
    QString source_video;
    QString source_sentence;
    int proficiency = 0;
    QString created_at;
    QString updated_at;
    QString translation;
    int review_stage = 0;
    QString next_review;
    QString last_review;
    // The saved line's time range on the video, when the word came from a subtitle line.
    std::optional<double> sentence_start;
    std::optional<double> sentence_end;
};

} // namespace vocab

// Moved in memory as raw bytes when a list of them grows (every member allows it): the review
// queue fills a list of tens of thousands.
Q_DECLARE_TYPEINFO(vocab::VocabItem, Q_RELOCATABLE_TYPE);

namespace vocab {

// list_words without a cap.
inline constexpr int NO_LIMIT = -1;

QString vocab_db_path();

// Creates the tables, adds missing columns, repairs old "mastered" marks and merges rows that
// differ only in letter case (once per book). Every operation runs it first.
void init_db();

// Saves a word, or refreshes the details of the entry it already has (the newest one). A
// detail given empty keeps what the entry already holds; proficiency and ladder stay.
// Returns the entry's id. An empty word is refused.
int64_t add_word(const QString &word, const QString &phonetic, const QString &pos, const QString &definition,
                 const QString &example, const QString &source_video = {},
                 const QString &source_sentence = {}, const QString &translation = {},
                 const QDateTime &now = QDateTime::currentDateTime());

// Keeps the time range of the line a word was saved from (seconds on the video's time axis),
// so its audio and picture can be cut later. An empty or reversed range is refused.
void set_sentence_time(int64_t id, double start, double end);

std::optional<VocabItem> get_word(const QString &word);
std::optional<VocabItem> get_word_by_id(int64_t id);

// Newest change first; `proficiency` filters, `limit` caps (NO_LIMIT for every row).
QList<VocabItem> list_words(std::optional<int> proficiency = std::nullopt, int limit = 1000);

void delete_word(int64_t id);
int64_t count_words();

// Words to review now, in list order: not mastered, and due (no due time, a due time that has
// come, or one that cannot be read).
QList<VocabItem> list_due_words(const QDateTime &now = QDateTime::currentDateTime());

struct ReviewResult {
    int stage = 0;
    std::optional<QDateTime> next_review;
    bool graduated = false;
    bool found = false; // false: no such id, nothing changed
};
// One rating ("forgot", "vague", "known"; anything else counts as known).
ReviewResult apply_review(int64_t id, const QString &rating,
                          const QDateTime &now = QDateTime::currentDateTime());

// Level 0–2 chosen by hand (clamped); moves the word to the matching rung.
void set_proficiency_manual(int64_t id, int level, const QDateTime &now = QDateTime::currentDateTime());

// Marks the word mastered, creating a bare entry when the book does not have it.
// True when an entry was created. An empty word is refused.
bool mark_mastered(const QString &word, const QDateTime &now = QDateTime::currentDateTime());

} // namespace vocab
