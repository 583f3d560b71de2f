/*
 * Reads and writes the rows of the vocab table: look-up, saving, listing, the due queue and the
 * review updates. Work on the book passes through with_db, which opens a connection and a
 * transaction, runs the schema step, then runs the operation's lambda and commits. Words are
 * normalised before they are stored or looked up, so matching is plain equality on the stored
 * text. Reads that return whole entries share one column list and one row reader. The ladder's
 * decisions are computed by the schedule functions, and the code here stores what they return.
 */
#include "storage/vocab_store.h"

#include "storage/sqlite_db.h"
#include "storage/vocab_schema.h"
#include "utils/app_error.h"
#include "utils/paths.h"

#include <algorithm>
#include <optional>

#include <sqlite3.h>
#include <type_traits>

namespace vocab {
namespace {

// The order is a contract with read_item, which fetches by position from 0 (id) to 16
// (sentence_end). A column inserted in the middle shifts every index after it, so change both
// together.
constexpr const char *ITEM_COLUMNS =
    "id, word, phonetic, pos, definition, example, source_video, source_sentence, "
    "proficiency, created_at, updated_at, translation, review_stage, "
    "next_review, last_review, sentence_start, sentence_end";

// Callers pass constData() of the returned temporary straight to a statement. That pointer is
// valid only until the end of the full expression, so don't store it in a variable.
QByteArray select_items(const char *rest)
{
    return QByteArray("SELECT ") + ITEM_COLUMNS + " FROM vocab " + rest;
}

// The statement must come from select_items and stand on a row, that is, its last step() returned
// true.
VocabItem read_item(const SqliteStatement &st)
{
    VocabItem it;
    it.id = st.column_int(0);
    it.word = st.column_text(1);
    it.phonetic = st.column_text(2);
    it.pos = st.column_text(3);
    it.definition = st.column_text(4);
    it.example = st.column_text(5);
    it.source_video = st.column_text(6);
    it.source_sentence = st.column_text(7);
    it.proficiency = int(st.column_int(8));
    it.created_at = st.column_text(9);
    it.updated_at = st.column_text(10);
    it.translation = st.column_text(11);
    it.review_stage = int(st.column_int(12));
    it.next_review = st.column_text(13);
    it.last_review = st.column_text(14);
    // The range is set only when both ends are stored. A row with just one of them reads as having
    // no range, so a caller never sees half a range.
    if (!st.column_is_null(15) && !st.column_is_null(16)) {
        it.sentence_start = st.column_double(15);
        it.sentence_end = st.column_double(16);
    }
    return it;
}

// Parameters must be bound before the call, since the loop steps the statement to its end. No rows
// gives an empty list.
QList<VocabItem> read_items(SqliteStatement &st)
{
    QList<VocabItem> out;
    while (st.step())
        out.append(read_item(st));
    return out;
}

// One connection, one transaction holding the schema step and the operation: a kill at any
// point leaves the book as it was before or after, never between.
template <typename Fn> auto with_db(Fn fn)
{
    SqliteDb db(vocab_db_path());
    // Declared after the connection and therefore destroyed before it, also when the schema step
    // or the operation throws.
    SqliteTransaction tx(db);
    run_schema_step(db);
    if constexpr (std::is_void_v<decltype(fn(db))>) {
        fn(db);
        tx.commit();
    } else {
        // The result is held across the commit and outlives the connection, so an operation must
        // return plain values and nothing that refers to db or a statement.
        auto result = fn(db);
        tx.commit();
        return result;
    }
}

QString normalized_or_refuse(const QString &word)
{
    const QString key = _norm(word);
    if (key.isEmpty())
        throw AppError(QStringLiteral("单词不能为空"));
    return key;
}

// Expects a key already passed through _norm. If several rows hold the same word, the highest id
// is taken, the same choice get_word makes, so updates reach the row that look-ups show.
std::optional<int64_t> newest_id_of(SqliteDb &db, const QString &key)
{
    SqliteStatement st(db, "SELECT id FROM vocab WHERE word = ? ORDER BY id DESC LIMIT 1");
    st.bind(1, key);
    if (!st.step())
        return std::nullopt;
    return st.column_int(0);
}

// A word with no next review gets an empty due time. On its own that would count as due; what
// keeps a mastered word out of the queue is the proficiency filter in list_due_words.
QString stamp_or_empty(const std::optional<QDateTime> &t) { return t ? to_stamp(*t) : QStringLiteral(""); }

} // namespace

QString vocab_db_path() { return data_dir() + QStringLiteral("/vocab.db"); }

void init_db()
{
    // The empty operation is enough, because with_db has run the schema step by then and commits
    // it.
    with_db([](SqliteDb &) {});
}

int64_t add_word(const QString &word, const QString &phonetic, const QString &pos, const QString &definition,
                 const QString &example, const QString &source_video, const QString &source_sentence,
                 const QString &translation, const QDateTime &now)
{
    // Checked before with_db, so an empty word throws without opening the book.
    const QString key = normalized_or_refuse(word);
    const QString stamp = to_stamp(now);
    return with_db([&](SqliteDb &db) -> int64_t {
        if (const auto id = newest_id_of(db, key)) {
            // Saving a word again refreshes what it came with; a detail that is missing this
            // time does not wipe the one saved before.
            SqliteStatement st(db, "UPDATE vocab SET phonetic = COALESCE(NULLIF(?1, ''), phonetic), "
                                   "pos = COALESCE(NULLIF(?2, ''), pos), "
                                   "definition = COALESCE(NULLIF(?3, ''), definition), "
                                   "example = COALESCE(NULLIF(?4, ''), example), "
                                   "source_video = COALESCE(NULLIF(?5, ''), source_video), "
                                   "source_sentence = COALESCE(NULLIF(?6, ''), source_sentence), "
                                   "translation = COALESCE(NULLIF(?7, ''), translation), "
                                   "updated_at = ?8 WHERE id = ?9");
            // An empty text becomes NULL through NULLIF, and COALESCE then falls back to the
            // stored column. created_at is left alone, while the new updated_at moves the word to
            // the front of the lists.
            st.bind(1, phonetic).bind(2, pos).bind(3, definition).bind(4, example).bind(5, source_video);
            st.bind(6, source_sentence).bind(7, translation).bind(8, stamp).bind(9, *id);
            st.step();
            return *id;
        }
        SqliteStatement st(db, "INSERT INTO vocab (word, phonetic, pos, definition, example, source_video, "
                               "source_sentence, proficiency, created_at, updated_at, translation) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)");
        // Proficiency is a literal 0 in the SQL, so ten values are bound for eleven columns. The
        // review columns are left to their defaults, stage 0 and an empty due time, which makes a
        // new word due at once.
        st.bind(1, key).bind(2, phonetic).bind(3, pos).bind(4, definition).bind(5, example);
        st.bind(6, source_video).bind(7, source_sentence).bind(8, stamp).bind(9, stamp).bind(10, translation);
        st.step();
        return db.last_insert_id();
    });
}

void set_sentence_time(int64_t id, double start, double end)
{
    // Written as a negated condition so that NaN is refused too: each comparison with NaN is
    // false. Equal ends, such as 5 to 5, are refused as well.
    if (!(start >= 0 && end > start))
        throw AppError(QStringLiteral("句子时间无效：%1–%2 秒").arg(start).arg(end));
    // updated_at stays as it was, so storing the range does not reorder the lists. An unknown id
    // changes nothing and raises no error.
    with_db([&](SqliteDb &db) {
        SqliteStatement st(db, "UPDATE vocab SET sentence_start = ?, sentence_end = ? WHERE id = ?");
        st.bind(1, start).bind(2, end).bind(3, id);
        st.step();
    });
}

std::optional<VocabItem> get_word(const QString &word)
{
    // Unlike add_word, an empty word is not refused here; it is looked up like any other key.
    const QString key = _norm(word);
    return with_db([&](SqliteDb &db) -> std::optional<VocabItem> {
        SqliteStatement st(db, select_items("WHERE word = ? ORDER BY id DESC LIMIT 1").constData());
        st.bind(1, key);
        if (!st.step())
            return std::nullopt;
        return read_item(st);
    });
}

std::optional<VocabItem> get_word_by_id(int64_t id)
{
    return with_db([&](SqliteDb &db) -> std::optional<VocabItem> {
        SqliteStatement st(db, select_items("WHERE id = ?").constData());
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return read_item(st);
    });
}

QList<VocabItem> list_words(std::optional<int> proficiency, int limit)
{
    return with_db([&](SqliteDb &db) {
        // Equal stamps (two changes in one millisecond) keep a stable order: newest row first.
        SqliteStatement st(db, select_items(proficiency ? "WHERE COALESCE(proficiency, 0) = ?1 "
                                                          "ORDER BY updated_at DESC, id DESC LIMIT ?2"
                                                        : "ORDER BY updated_at DESC, id DESC LIMIT ?2")
                                   .constData());
        // The placeholders carry explicit numbers, so the limit is parameter 2 in both queries,
        // and without a filter parameter 1 is simply not there to bind.
        if (proficiency)
            st.bind(1, int64_t(*proficiency));
        // SQLite reads a negative limit as no limit.
        st.bind(2, int64_t(limit < 0 ? -1 : limit));
        return read_items(st);
    });
}

void delete_word(int64_t id)
{
    with_db([&](SqliteDb &db) {
        SqliteStatement st(db, "DELETE FROM vocab WHERE id = ?");
        st.bind(1, id);
        st.step();
    });
}

int64_t count_words()
{
    return with_db([](SqliteDb &db) {
        SqliteStatement st(db, "SELECT COUNT(*) FROM vocab");
        return st.step() ? st.column_int(0) : int64_t(0);
    });
}

namespace {
// Milliseconds on the wall clock, counted from Julian day 0 with no time zone involved. Keys
// compare correctly only when both come from this function.
int64_t wall_key(const QDate &d, int ms_of_day) { return d.toJulianDay() * 86'400'000 + ms_of_day; }

// The stamp form this program writes (2026-03-01T08:00:00 with an optional .ffffff), read
// straight from SQLite's bytes: the due queue reads this for every candidate row. Anything
// else, or an impossible date or time, is left to the full reading.
std::optional<int64_t> own_stamp_key(const unsigned char *s, int n)
{
    // The length is 19 without a fraction, or 26 with a dot and six digits. This test must come
    // first, because the fixed positions read below rely on it.
    if (n != 19 && !(n == 26 && s[19] == '.'))
        return std::nullopt;
    const auto num = [s](int at, int len, int &out) {
        out = 0;
        for (int i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    // Only micro needs a starting value, as a 19-byte stamp never fills it. The others are set by
    // num before use, since a failed check leaves the function.
    int y, mo, d, h, mi, sec, micro = 0;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || !num(0, 4, y)
        || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, sec)
        || (n == 26 && !num(20, 6, micro)))
        return std::nullopt;
    // QDate rejects days that don't exist, such as 2026-02-30.
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    // Microseconds are cut to whole milliseconds, the resolution of the key for now. For
    // 08:30:00.250000 the time part is 30,600 seconds times 1000 plus 250, so 30,600,250.
    return wall_key(date, ((h * 60 + mi) * 60 + sec) * 1000 + micro / 1000);
}

// due_at(next_review, now_key, now_text): the queue's filter, run inside SQLite so that only
// due rows are read in full and SQLite orders just those.
void due_at(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // The text is fetched before the byte count: the first call may convert the value to UTF-8,
    // and the count must describe the converted text.
    const auto *text = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    if (!text || n == 0) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    if (const auto key = own_stamp_key(text, n)) {
        // Equal keys count as due, so a word comes up at the very millisecond it was scheduled
        // for.
        sqlite3_result_int(ctx, *key <= sqlite3_value_int64(argv[1]));
        return;
    }
    // Other forms, such as a bare date or a stamp with a zone suffix, take the slower path. It
    // needs the full date and time, which arrives as the function's user data and not as an SQL
    // argument.
    const auto *now = static_cast<const QDateTime *>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, is_due(QString::fromUtf8(reinterpret_cast<const char *>(text), n), *now));
}
} // namespace

QList<VocabItem> list_due_words(const QDateTime &now)
{
    // Same order as list_words: newest change first, NULL stamps last, the newer row first
    // on a tie.
    return with_db([&](SqliteDb &db) {
        // The queue's index yields the rows in list order but reaches into the table at random
        // places, a page read for nearly every due word: mapped, those pages cost no read call
        // and no copy.
        db.exec("PRAGMA mmap_size = 268435456");
        // Must be registered before the statement below is prepared, or SQLite would not know the
        // name. SQLite keeps just the pointer to now, which stays valid because the caller's
        // object outlives this connection.
        sqlite3_create_function_v2(db.handle(), "due_at", 2, SQLITE_UTF8, const_cast<QDateTime *>(&now),
                                   due_at, nullptr, nullptr, nullptr);
        // The proficiency condition repeats the WHERE clause of idx_due_queue; SQLite can use that
        // partial index only if the query implies its condition. Walked backwards, the index gives
        // both descending orders without a sort.
        SqliteStatement st(db, select_items("WHERE COALESCE(proficiency, 0) < 2 AND due_at(next_review, ?1) "
                                            "ORDER BY updated_at DESC, id DESC")
                                   .constData());
        st.bind(1, wall_key(now.date(), now.time().msecsSinceStartOfDay()));
        return read_items(st);
    });
}

ReviewResult apply_review(int64_t id, const QString &rating, const QDateTime &now)
{
    return with_db([&](SqliteDb &db) -> ReviewResult {
        SqliteStatement find(db, "SELECT review_stage FROM vocab WHERE id = ?");
        find.bind(1, id);
        if (!find.step())
            return {};
        // The new stage depends on the stored one, so it is read and written back inside the same
        // transaction.
        const LadderStep step = ladder_step(int(find.column_int(0)), parse_rating(rating), now);
        const QString stamp = to_stamp(now);
        SqliteStatement st(db, "UPDATE vocab SET review_stage = ?, proficiency = ?, next_review = ?, "
                               "last_review = ?, updated_at = ? WHERE id = ?");
        st.bind(1, int64_t(step.stage))
            .bind(2, int64_t(step.proficiency))
            .bind(3, stamp_or_empty(step.next_review));
        st.bind(4, stamp).bind(5, stamp).bind(6, id);
        st.step();
        return {step.stage, step.next_review, step.graduated, true};
    });
}

void set_proficiency_manual(int64_t id, int level, const QDateTime &now)
{
    const ManualLevel m = manual_level(level, now);
    with_db([&](SqliteDb &db) {
        SqliteStatement st(db, "UPDATE vocab SET proficiency = ?, review_stage = ?, next_review = ?, "
                               "updated_at = ? WHERE id = ?");
        // Stores the level as manual_level returns it, not the raw argument. last_review is not
        // written, since choosing a level is not a review.
        st.bind(1, int64_t(m.level)).bind(2, int64_t(m.stage)).bind(3, stamp_or_empty(m.next_review));
        st.bind(4, to_stamp(now)).bind(5, id);
        st.step();
    });
}

bool mark_mastered(const QString &word, const QDateTime &now)
{
    const QString key = normalized_or_refuse(word);
    const QString stamp = to_stamp(now);
    return with_db([&](SqliteDb &db) {
        if (const auto id = newest_id_of(db, key)) {
            SqliteStatement st(db, "UPDATE vocab SET proficiency = 2, review_stage = ?, next_review = '', "
                                   "last_review = ?, updated_at = ? WHERE id = ?");
            // Stage 7, one past the last rung at index 6, matches a word that graduated by
            // reviews. Saved details of the entry are kept.
            st.bind(1, int64_t(GRADUATED_STAGE)).bind(2, stamp).bind(3, stamp).bind(4, *id);
            st.step();
            return false;
        }
        SqliteStatement st(
            db, "INSERT INTO vocab (word, phonetic, pos, definition, example, source_video, "
                "source_sentence, proficiency, created_at, updated_at, translation, review_stage, "
                "next_review, last_review) VALUES (?, '', '', '', '', '', '', 2, ?, ?, '', ?, '', ?)");
        // Five values are bound: the word, the created and updated stamps, the stage and the last
        // review. The details are literal empty texts, which a later add_word can fill in.
        st.bind(1, key).bind(2, stamp).bind(3, stamp).bind(4, int64_t(GRADUATED_STAGE)).bind(5, stamp);
        st.step();
        return true;
    });
}

} // namespace vocab
