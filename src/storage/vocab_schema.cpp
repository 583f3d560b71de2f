#include "storage/vocab_schema.h"

#include "storage/sqlite_db.h"
#include "storage/vocab_schedule.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <vector>

namespace vocab {
namespace {

// Written to PRAGMA user_version once the steps below have run on a file. Earlier versions of
// the program never set it, so their books read 0 and get the whole treatment. Version 2 adds
// the time range of the line a word was saved from, version 3 the review queue's index.
constexpr int SCHEMA_VERSION = 3;

// Columns a book may lack because an earlier version wrote it. The first ones belong to the
// base table and only go missing in hand-made or damaged files; the others came later.
// `word` and `id` cannot be added after the fact and are not listed.
struct Column {
    const char *name;
    const char *add_sql;
};
constexpr std::array<Column, 15> ADDABLE_COLUMNS = {{
    {"phonetic", "ALTER TABLE vocab ADD COLUMN phonetic TEXT"},
    {"pos", "ALTER TABLE vocab ADD COLUMN pos TEXT"},
    {"definition", "ALTER TABLE vocab ADD COLUMN definition TEXT"},
    {"example", "ALTER TABLE vocab ADD COLUMN example TEXT"},
    {"source_video", "ALTER TABLE vocab ADD COLUMN source_video TEXT"},
    {"source_sentence", "ALTER TABLE vocab ADD COLUMN source_sentence TEXT"},
    {"proficiency", "ALTER TABLE vocab ADD COLUMN proficiency INTEGER DEFAULT 0"},
    {"created_at", "ALTER TABLE vocab ADD COLUMN created_at TEXT"},
    {"updated_at", "ALTER TABLE vocab ADD COLUMN updated_at TEXT"},
    {"translation", "ALTER TABLE vocab ADD COLUMN translation TEXT DEFAULT ''"},
    {"review_stage", "ALTER TABLE vocab ADD COLUMN review_stage INTEGER DEFAULT 0"},
    {"next_review", "ALTER TABLE vocab ADD COLUMN next_review TEXT DEFAULT ''"},
    {"last_review", "ALTER TABLE vocab ADD COLUMN last_review TEXT DEFAULT ''"},
    // Seconds on the video's time axis; NULL for words saved without a line.
    {"sentence_start", "ALTER TABLE vocab ADD COLUMN sentence_start REAL"},
    {"sentence_end", "ALTER TABLE vocab ADD COLUMN sentence_end REAL"},
}};

void add_missing_columns(SqliteDb &db)
{
    QSet<QString> present;
    SqliteStatement info(db, "PRAGMA table_info(vocab)");
    while (info.step())
        present.insert(info.column_text(1).toLower());
    for (const Column &c : ADDABLE_COLUMNS) {
        if (!present.contains(QString::fromLatin1(c.name)))
            db.exec(c.add_sql);
    }
}

// Earlier versions marked a word mastered by proficiency alone. Such a word re-enters the
// ladder as familiar at rung 3, due at once. Words mastered since the ladder exists carry
// stage 7 or a last review and are left alone.
void repair_pre_ladder_marks(SqliteDb &db)
{
    db.exec("UPDATE vocab SET proficiency = 1, review_stage = 3, next_review = '' "
            "WHERE proficiency = 2 AND COALESCE(review_stage, 0) = 0 "
            "AND (last_review IS NULL OR last_review = '')");
}

bool case_merge_done(SqliteDb &db)
{
    SqliteStatement st(db, "SELECT 1 FROM vocab_meta WHERE k = 'case_migrated'");
    return st.step();
}

qsizetype code_points(const QString &s)
{
    qsizetype n = 0;
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        if (!it->isLowSurrogate())
            ++n;
    }
    return n;
}

struct MergeRow {
    int64_t id = 0;
    QString word;
    std::array<QString, 7> texts; // indexed by TextField
    int64_t proficiency = 0;
    int64_t stage = 0;
    QString next_review;
};
// The text fields of a row as the merge reads them: the survivor's value, or else the group's
// first non-empty one.
enum TextField { Phonetic, Pos, Definition, Example, SourceVideo, SourceSentence, Translation };

} // namespace

void run_schema_step(SqliteDb &db)
{
    // Every operation comes through here, the word card's look-up on every shown word among
    // them; a book that is already current costs one header read instead of a table scan.
    if (db.user_version() >= SCHEMA_VERSION)
        return;
    db.exec(
        "CREATE TABLE IF NOT EXISTS vocab (id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT NOT NULL, "
        "phonetic TEXT, pos TEXT, definition TEXT, example TEXT, source_video TEXT, source_sentence TEXT, "
        "proficiency INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT, translation TEXT DEFAULT '')");
    db.exec("CREATE INDEX IF NOT EXISTS idx_word ON vocab(word)");
    add_missing_columns(db);
    // The review queue in list order, holding only the words not mastered: the queue walks it
    // instead of sorting the rows, reads the due time from it and visits the table only for the
    // words that are due. Built-in expressions only, so that any other tool can still write the
    // book (an index on a function of ours would refuse their writes).
    db.exec("CREATE INDEX IF NOT EXISTS idx_due_queue ON vocab(updated_at, id, next_review) "
            "WHERE COALESCE(proficiency, 0) < 2");
    repair_pre_ladder_marks(db);
    db.exec("CREATE TABLE IF NOT EXISTS vocab_meta (k TEXT PRIMARY KEY, v TEXT)");
    if (!case_merge_done(db)) {
        try {
            _dedupe_by_case(db);
        } catch (const std::exception &) {
            // With the transaction gone (SQLite rolls back on a full disk or an I/O error)
            // nothing may be written as if it were still open: the operation fails and the
            // merge is tried again next time.
            if (!db.in_transaction())
                throw;
            log_info(QStringLiteral("[vocab] 大小写去重迁移跳过：%1").arg(current_exception_message()));
        }
        db.exec("INSERT OR REPLACE INTO vocab_meta (k, v) VALUES ('case_migrated', '1')");
    }
    db.set_user_version(SCHEMA_VERSION);
}

void _dedupe_by_case(SqliteDb &db)
{
    std::vector<std::vector<MergeRow>> groups;
    std::vector<QString> keys;
    QHash<QString, size_t> group_of;
    {
        SqliteStatement st(
            db, "SELECT id, word, phonetic, pos, definition, example, source_video, source_sentence, "
                "translation, proficiency, review_stage, next_review FROM vocab ORDER BY id");
        while (st.step()) {
            MergeRow r;
            r.id = st.column_int(0);
            r.word = st.column_text(1);
            for (int f = 0; f < 7; ++f)
                r.texts[size_t(f)] = st.column_text(2 + f);
            r.proficiency = st.column_int(9); // NULL reads as 0
            r.stage = st.column_int(10);
            r.next_review = st.column_text(11);
            const QString key = _norm(r.word);
            auto it = group_of.find(key);
            if (it == group_of.end()) {
                it = group_of.insert(key, groups.size());
                groups.emplace_back();
                keys.push_back(key);
            }
            groups[*it].push_back(std::move(r));
        }
    }

    SqliteStatement update(db,
                           "UPDATE vocab SET word = ?, phonetic = ?, pos = ?, definition = ?, example = ?, "
                           "source_video = ?, source_sentence = ?, translation = ?, proficiency = ?, "
                           "review_stage = ?, next_review = ? WHERE id = ?");
    SqliteStatement remove(db, "DELETE FROM vocab WHERE id = ?");
    for (size_t g = 0; g < groups.size(); ++g) {
        const QString &key = keys[g];
        const std::vector<MergeRow> &rows = groups[g];
        if (key.isEmpty() || (rows.size() == 1 && rows.front().word == key))
            continue;

        // The entry that carries the most content survives.
        const MergeRow &survivor =
            *std::max_element(rows.begin(), rows.end(), [](const MergeRow &a, const MergeRow &b) {
                const auto da = code_points(a.texts[Definition]), dz = code_points(b.texts[Definition]);
                if (da != dz)
                    return da < dz;
                const auto ta = code_points(a.texts[Translation]), tb = code_points(b.texts[Translation]);
                if (ta != tb)
                    return ta < tb;
                return a.id < b.id;
            });
        std::array<QString, 7> texts = survivor.texts;
        for (size_t f = 0; f < texts.size(); ++f) {
            for (const MergeRow &r : rows) {
                if (!texts[f].isEmpty())
                    break;
                texts[f] = r.texts[f];
            }
        }
        int64_t proficiency = 0, stage = 0;
        for (const MergeRow &r : rows) {
            proficiency = std::max(proficiency, r.proficiency);
            stage = std::max(stage, r.stage);
        }
        const QString next_review = proficiency == PROFICIENCY_MASTERED ? QString() : survivor.next_review;

        update.reset();
        update.bind(1, key);
        for (int f = 0; f < 7; ++f)
            update.bind(2 + f, texts[size_t(f)]);
        update.bind(9, proficiency).bind(10, stage).bind(11, next_review);
        update.bind(12, survivor.id);
        update.step();
        for (const MergeRow &r : rows) {
            if (r.id == survivor.id)
                continue;
            remove.reset();
            remove.bind(1, r.id);
            remove.step();
        }
    }
}

} // namespace vocab
