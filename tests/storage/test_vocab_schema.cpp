/*
 * Checks what happens to a vocabulary book when the store first opens it, from an empty home to
 * the table shapes of earlier versions. Typically a test lays down an old book with raw SQL, makes
 * one ordinary store call that upgrades it, then inspects the result through the store and through
 * raw SQL again. The upgrade adds missing columns, repairs old mastered marks, merges words that
 * differ only in letter case and adds the queue index. The case_migrated row and user_version
 * record what has been done, so the old content must be in place before the first store call.
 */
#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "storage/sqlite_db.h"
#include "storage/vocab_store.h"
#include "utils/app_error.h"

#include <QProcess>
#include <QtTest>

using namespace vocab;

namespace {

// Books as earlier versions left them, written with raw SQL.
const char *OLDEST_TABLE =
    "CREATE TABLE vocab (id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT NOT NULL, phonetic TEXT, pos TEXT, "
    "definition TEXT, example TEXT, source_video TEXT, source_sentence TEXT, proficiency INTEGER DEFAULT 0, "
    "created_at TEXT, updated_at TEXT)";
// The 11 oldest columns plus four for the translation and the review ladder. The two sentence time
// columns are still absent, so an upgrade takes this table from 15 columns to 17.
const char *LADDER_TABLE =
    "CREATE TABLE vocab (id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT NOT NULL, phonetic TEXT, pos TEXT, "
    "definition TEXT, example TEXT, source_video TEXT, source_sentence TEXT, proficiency INTEGER DEFAULT 0, "
    "created_at TEXT, updated_at TEXT, translation TEXT DEFAULT '', review_stage INTEGER DEFAULT 0, "
    "next_review TEXT DEFAULT '', last_review TEXT DEFAULT '')";
// Version 2: the ladder and the saved line's time range, before the review queue had its index.
const char *SENTENCE_TABLE =
    "CREATE TABLE vocab (id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT NOT NULL, phonetic TEXT, pos TEXT, "
    "definition TEXT, example TEXT, source_video TEXT, source_sentence TEXT, proficiency INTEGER DEFAULT 0, "
    "created_at TEXT, updated_at TEXT, translation TEXT DEFAULT '', review_stage INTEGER DEFAULT 0, "
    "next_review TEXT DEFAULT '', last_review TEXT DEFAULT '', sentence_start REAL, sentence_end REAL)";

// Letter-case duplicates the old word card left behind (ids follow the insertion order).
const char *DUPLICATE_ROWS =
    "INSERT INTO vocab (word, phonetic, definition, example, source_sentence, translation, proficiency, "
    "review_stage, next_review, last_review, created_at, updated_at) VALUES "
    // 1-3: the mastered mark sits on an empty duplicate; the real entry is "apple".
    "('Apple', '/ˈæp.əl/', '', NULL, '', '', 2, 0, '', '2025-12-01T10:00:00', '2025-12-01T09:00:00', "
    "'2025-12-01T10:00:00'),"
    "('apple', '', 'a round fruit', '', '', '苹果', 0, 2, '2026-01-05T10:00:00', '', '2025-11-01T09:00:00', "
    "'2025-11-03T09:00:00'),"
    "('APPLE ', NULL, NULL, 'An apple a day.', 'An apple a day keeps the doctor away.', NULL, NULL, NULL, "
    "NULL, NULL, '2025-12-02T09:00:00', NULL),"
    // 4-5: equal definitions, the longer translation wins.
    "('Run', '', 'move fast', '', '', '', 0, 1, '2026-01-01T00:00:00', '', 't4', 't4'),"
    "('run', '', 'move fast', '', '', '跑', 0, 0, '', '', 't5', 't5'),"
    // 6-7: equal in both, the newer row wins.
    "('Go', '', 'x', '', '', '', 0, 0, '', '', 't6', 't6'),"
    "('go', '', 'y', '', '', '', 1, 4, '2026-02-01T00:00:00', '', 't7', 't7'),"
    // 8: one row in the wrong case is only renamed; 9: already right; 10: exact duplicate of 9.
    "('Solo', '', 'alone', '', '', '', 0, 0, '', '', 't8', 't8'),"
    "('kept', '', 'held', '', '', '', 0, 0, '', '', 't9', 't9'),"
    "('kept', '', '', 'kept it', '', '', 0, 1, '', '', 't10', 't10'),"
    // 11: a blank word is nobody's duplicate and is left alone.
    "('  ', '', '', '', '', '', 0, 0, '', '', 't11', 't11'),"
    // 12-13: an old mastered mark is repaired first, then merged.
    "('Kettle', '', '', '', '', '', 2, 0, '', '', 't12', 't12'),"
    "('kettle', '', 'a pot for boiling water', '', '', '', 0, 1, '2026-01-09T00:00:00', '', 't13', 't13')";

// Works on the book file without going through the store. It keeps no connection: each call opens
// its own, so no handle of the test lingers while the store upgrades the file. The path is asked
// for on each call, so the TempHome must still be alive.
struct Book {
    // SQLite creates a missing database file but not its folder, and raw SQL here often runs
    // before any store call. mkpath also succeeds when the folder already exists.
    explicit Book(const TempHome &home) { QDir().mkpath(home.data()); }
    void exec(const char *sql) { SqliteDb(vocab_db_path()).exec(sql); }
    QString text(const char *sql)
    {
        SqliteDb db(vocab_db_path());
        SqliteStatement st(db, sql);
        return st.step() ? st.column_text(0) : QStringLiteral("<none>");
    }
};

// Every row of the given columns as text, in id order: the book's content as a reader sees it.
QStringList dump_rows(const QString &column_list)
{
    QStringList out;
    SqliteDb db(vocab_db_path());
    // The names go straight into the SQL text because column names cannot be bound as parameters;
    // callers pass fixed lists from this test.
    const QByteArray sql = QStringLiteral("SELECT %1 FROM vocab ORDER BY id").arg(column_list).toUtf8();
    SqliteStatement st(db, sql.constData());
    // One more column than there are commas: "id, word" gives 2. The list must therefore hold
    // plain names, with no expression that has a comma of its own.
    const int n = int(column_list.count(QLatin1Char(',')) + 1);
    while (st.step()) {
        QStringList cells;
        // NULL gets its own marker, so an upgrade that turned NULL into an empty text would show
        // up as a difference.
        for (int c = 0; c < n; ++c)
            cells << (st.column_is_null(c) ? QStringLiteral("<null>") : st.column_text(c));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

QSet<QString> columns()
{
    QSet<QString> out;
    SqliteDb db(vocab_db_path());
    // Each row of table_info describes one column, with the name at index 1. Collecting the names
    // in a set leaves the column order out of the comparison.
    SqliteStatement st(db, "PRAGMA table_info(vocab)");
    while (st.step())
        out.insert(st.column_text(1));
    return out;
}

// Shows the stored spelling, blanks included, in id order, independent of how the store sorts or
// looks up words.
QStringList words_by_id()
{
    QStringList out;
    SqliteDb db(vocab_db_path());
    SqliteStatement st(db, "SELECT word FROM vocab ORDER BY id");
    while (st.step())
        out << st.column_text(0);
    return out;
}

} // namespace

class TestVocabSchema : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so every run
    // starts without a book.
    void init() { home_ = std::make_unique<TempHome>(); }
    // Called after a failed test too, so one home is gone before the next init creates another.
    void cleanup() { home_.reset(); }

    void new_book_has_the_full_shape();
    void oldest_book_gains_columns_and_repairs_marks();
    void letter_case_merge_runs_once();
    void merge_done_by_an_earlier_version_is_not_repeated();
    void failed_merge_is_logged_and_not_retried();
    void merge_whose_transaction_died_is_tried_again();
    void version_two_book_gains_the_queue_index();
    void earlier_books_keep_every_value_data();
    void earlier_books_keep_every_value();

private:
    std::unique_ptr<TempHome> home_;
};

void TestVocabSchema::new_book_has_the_full_shape()
{
    // The first store call creates the book; a home without one counts as zero words and is no
    // error.
    QCOMPARE(count_words(), 0);
    // The extra parentheses keep the macro from taking the commas between the braces as argument
    // separators.
    QCOMPARE(columns(),
             (QSet<QString>{"id", "word", "phonetic", "pos", "definition", "example", "source_video",
                            "source_sentence", "proficiency", "created_at", "updated_at", "translation",
                            "review_stage", "next_review", "last_review", "sentence_start", "sentence_end"}));
    Book book(*home_);
    QCOMPARE(book.text("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'vocab' "
                       "AND name = 'idx_word'"),
             QStringLiteral("idx_word"));
    QCOMPARE(book.text("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_due_queue'"),
             QStringLiteral("idx_due_queue"));
    // A new book has nothing to merge, yet it is marked as done at once, so mixed-case words
    // written later by something else are left alone.
    QCOMPARE(book.text("SELECT v FROM vocab_meta WHERE k = 'case_migrated'"), QStringLiteral("1"));
    QCOMPARE(book.text("PRAGMA user_version"), QStringLiteral("3"));
    // Running the step again on a current book changes nothing.
    init_db();
    init_db();
    // SQLite refuses to add a column that already exists, so a repeated run has to look at the
    // present shape first.
    QCOMPARE(columns().size(), 17);
}

void TestVocabSchema::oldest_book_gains_columns_and_repairs_marks()
{
    Book book(*home_);
    // This shape has 11 columns, no vocab_meta table and user_version 0, so the whole upgrade has
    // to run.
    book.exec(OLDEST_TABLE);
    book.exec("INSERT INTO vocab (word, definition, proficiency, created_at, updated_at) VALUES "
              "('serendipity', 'luck', 2, '2024-05-01T10:00:00', '2024-05-01T10:00:00'),"
              "('hello', 'a greeting', 0, '2024-05-02T10:00:00', '2024-05-02T10:00:00'),"
              "('familiar', 'known', 1, '2024-05-03T10:00:00', '2024-05-03T10:00:00')");

    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0));
    // This call upgrades the book before it reads. The old table has no next_review at all, and
    // the empty one each row gains counts as due.
    const QList<VocabItem> due = list_due_words(now);
    QCOMPARE(columns().size(), 17);
    QCOMPARE(due.size(), 3); // the old mastered mark is due again, at rung 3

    const VocabItem s = *get_word(QStringLiteral("serendipity"));
    // Proficiency 2 with no review behind it goes back to 1 at stage 3, the lowest stage that maps
    // to 1.
    QCOMPARE(s.proficiency, 1);
    QCOMPARE(s.review_stage, 3);
    // Qt treats an empty and a null QString as equal, so either one passes here.
    QCOMPARE(s.next_review, QString());
    QCOMPARE(s.last_review, QString());
    QCOMPARE(s.definition, QStringLiteral("luck"));
    QCOMPARE(s.created_at, QStringLiteral("2024-05-01T10:00:00"));
    const VocabItem h = *get_word(QStringLiteral("hello"));
    QCOMPARE(h.proficiency, 0);
    QCOMPARE(h.review_stage, 0);
    QCOMPARE(h.translation, QString());

    // It climbs the rest of the ladder from rung 3.
    QCOMPARE(apply_review(s.id, QStringLiteral("known"), now).stage, 4);
    // Stage 4 still maps to 1; the mark becomes 2 again only from stage 7.
    QCOMPARE(get_word_by_id(s.id)->proficiency, 1);
}

void TestVocabSchema::letter_case_merge_runs_once()
{
    Book book(*home_);
    book.exec(LADDER_TABLE);
    book.exec(DUPLICATE_ROWS);
    // 13 rows become 7: apple loses two rows, run, go, kept and kettle lose one each, and solo and
    // the blank word stay.
    QCOMPARE(count_words(), 7);
    // The surviving ids are 2, 5, 7, 8, 9, 11 and 13. Solo is put into lower case in place, while
    // the blank word keeps its two spaces.
    QCOMPARE(words_by_id(), (QStringList{"apple", "run", "go", "solo", "kept", "  ", "kettle"}));

    const VocabItem apple = *get_word(QStringLiteral("Apple"));
    // Row 2 survives because it is the only one of the three with a definition. The lookup for
    // "Apple" finds it in spite of the capital letter.
    QCOMPARE(apple.id, 2);
    QCOMPARE(apple.word, QStringLiteral("apple"));
    QCOMPARE(apple.definition, QStringLiteral("a round fruit"));
    QCOMPARE(apple.translation, QStringLiteral("苹果"));
    QCOMPARE(apple.phonetic, QStringLiteral("/ˈæp.əl/")); // filled from the first row that had one
    // Fields that are empty in the survivor are filled from its duplicates; the example and the
    // source sentence both come from row 3.
    QCOMPARE(apple.example, QStringLiteral("An apple a day."));
    QCOMPARE(apple.source_sentence, QStringLiteral("An apple a day keeps the doctor away."));
    // The highest value in the group wins, separately for each field: proficiency 2 comes from row
    // 1 and stage 2 from row 2. A NULL, as in row 3, does not take part. Row 1 has a last_review
    // and keeps its 2, whereas Kettle in row 12 has none and is repaired.
    QCOMPARE(apple.proficiency, 2);
    QCOMPARE(apple.review_stage, 2);
    // The merged word is mastered and has nothing left to wait for, so row 2's own due time of
    // 2026-01-05 is cleared.
    QCOMPARE(apple.next_review, QString());
    QCOMPARE(apple.created_at, QStringLiteral("2025-11-01T09:00:00")); // the survivor's own stamps
    QCOMPARE(apple.updated_at, QStringLiteral("2025-11-03T09:00:00"));
    // Row 1 did have a last_review, but it is not carried over to the survivor.
    QCOMPARE(apple.last_review, QString());

    const VocabItem run = *get_word(QStringLiteral("run"));
    QCOMPARE(run.id, 5);
    QCOMPARE(run.translation, QStringLiteral("跑"));
    // Stage 1 comes from row 4, which was deleted; only its due time is left behind.
    QCOMPARE(run.review_stage, 1);
    QCOMPARE(run.next_review, QString()); // the survivor's due time, not the other row's

    const VocabItem go = *get_word(QStringLiteral("go"));
    QCOMPARE(go.id, 7);
    QCOMPARE(go.definition, QStringLiteral("y"));
    // Row 7 survives with proficiency 1, and as the word is not mastered its due time stays.
    QCOMPARE(go.next_review, QStringLiteral("2026-02-01T00:00:00"));

    QCOMPARE(get_word(QStringLiteral("solo"))->id, 8);
    const VocabItem kept = *get_word(QStringLiteral("kept"));
    // Both rows are spelled alike, so the definition decides: row 9 has one and row 10 does not.
    // Row 10 still hands over its example and its stage.
    QCOMPARE(kept.id, 9);
    QCOMPARE(kept.example, QStringLiteral("kept it"));
    QCOMPARE(kept.review_stage, 1);

    const VocabItem kettle = *get_word(QStringLiteral("kettle"));
    QCOMPARE(kettle.id, 13);
    QCOMPARE(kettle.proficiency, 1); // the old mark was repaired to rung 3 before the merge
    QCOMPARE(kettle.review_stage, 3);
    // The merged proficiency is 1, not 2, so the survivor's due time is kept, unlike apple's.
    QCOMPARE(kettle.next_review, QStringLiteral("2026-01-09T00:00:00"));

    QCOMPARE(book.text("SELECT v FROM vocab_meta WHERE k = 'case_migrated'"), QStringLiteral("1"));
    // Rows written afterwards by anything else are not merged on later starts.
    book.exec("INSERT INTO vocab (word) VALUES ('Banana'), ('banana')");
    QCOMPARE(count_words(), 9);
    // The first 7 words are the merged book; both new spellings follow them unchanged.
    QCOMPARE(words_by_id().mid(7), (QStringList{"Banana", "banana"}));
}

void TestVocabSchema::merge_done_by_an_earlier_version_is_not_repeated()
{
    Book book(*home_);
    book.exec(LADDER_TABLE);
    book.exec("CREATE TABLE vocab_meta (k TEXT PRIMARY KEY, v TEXT)");
    book.exec("INSERT INTO vocab_meta VALUES ('case_migrated', '1')");
    book.exec("INSERT INTO vocab (word) VALUES ('Pear'), ('pear')");
    // Both spellings stay although user_version is still 0 and columns are missing: the marker row
    // alone is enough to skip the merge.
    QCOMPARE(count_words(), 2);
    QCOMPARE(book.text("PRAGMA user_version"), QStringLiteral("3")); // current from now on
}

void TestVocabSchema::failed_merge_is_logged_and_not_retried()
{
    Book book(*home_);
    book.exec(LADDER_TABLE);
    book.exec(DUPLICATE_ROWS);
    // ABORT undoes only the DELETE that set it off and leaves the transaction open, so the upgrade
    // can carry on and write its marker.
    book.exec(
        "CREATE TRIGGER no_deletes BEFORE DELETE ON vocab BEGIN SELECT RAISE(ABORT, 'read-only book'); END");

    const CliRun r = cli({"vocab", "list", "--all"});
    // A failed merge must not keep the user from the book: the command still succeeds, reports the
    // reason on its error output and lists the words.
    QCOMPARE(r.code, 0);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("[vocab] 大小写去重迁移跳过：")),
             r.err.constData());
    QVERIFY(r.err.contains("read-only book"));
    QVERIFY(r.out.startsWith("["));
    QCOMPARE(book.text("SELECT v FROM vocab_meta WHERE k = 'case_migrated'"), QStringLiteral("1"));
    // What it did before failing stays: the survivor was rewritten, its duplicates remain.
    QCOMPARE(book.text("SELECT definition || '|' || proficiency FROM vocab WHERE id = 2"),
             QStringLiteral("a round fruit|2"));
    // Trimming and lower case catch all three spellings, including "APPLE " with its trailing
    // blank.
    QCOMPARE(book.text("SELECT COUNT(*) FROM vocab WHERE lower(trim(word)) = 'apple'"), QStringLiteral("3"));

    book.exec("DROP TRIGGER no_deletes");
    // All 13 rows are still there although deleting would work now, because the marker was written
    // in spite of the failure.
    QCOMPARE(count_words(), 13); // not tried again
}

void TestVocabSchema::merge_whose_transaction_died_is_tried_again()
{
    Book book(*home_);
    // The old shape matters here: the upgrade adds columns in the same transaction as the merge,
    // so the test can see whether they are rolled back too.
    book.exec(OLDEST_TABLE);
    book.exec("CREATE TABLE vocab_meta (k TEXT PRIMARY KEY, v TEXT)"); // left by an interrupted start
    book.exec(
        "INSERT INTO vocab (word, definition, proficiency) VALUES ('Tea', '', 2), ('tea', 'a drink', 0)");
    // A failure that makes SQLite drop the whole transaction (as a full disk does).
    book.exec("CREATE TRIGGER lost BEFORE DELETE ON vocab BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END");

    // ROLLBACK ends the whole transaction, so carrying on as after an ABORT would record a merge
    // whose work is gone. The upgrade has to fail here, and the error reaches the caller of an
    // ordinary count.
    QVERIFY_THROWS_EXCEPTION(AppError, count_words());
    // Nothing of the failed attempt was written, not even the new columns.
    QCOMPARE(columns().size(), 11);
    QCOMPARE(book.text("SELECT COUNT(*) FROM vocab_meta"), QStringLiteral("0"));
    // SQLite rolls back added columns and user_version together with the rows, so the book is
    // exactly in its old shape and the next start sees an upgrade still to do.
    QCOMPARE(book.text("PRAGMA user_version"), QStringLiteral("0"));

    book.exec("DROP TRIGGER lost");
    // With no marker left behind, the next store call runs the whole upgrade again within the same
    // process, and Tea and tea become one word.
    QCOMPARE(count_words(), 1);
    const VocabItem tea = *get_word(QStringLiteral("TEA"));
    // The row "tea" survives because it has the definition; the repaired mark comes from the
    // deleted "Tea".
    QCOMPARE(tea.definition, QStringLiteral("a drink"));
    QCOMPARE(tea.proficiency, 1); // the old mastered mark was repaired to rung 3 first
    QCOMPARE(tea.review_stage, 3);
}

void TestVocabSchema::version_two_book_gains_the_queue_index()
{
    Book book(*home_);
    book.exec(SENTENCE_TABLE);
    book.exec("CREATE INDEX idx_word ON vocab(word)");
    book.exec("CREATE TABLE vocab_meta (k TEXT PRIMARY KEY, v TEXT)");
    book.exec("INSERT INTO vocab_meta VALUES ('case_migrated', '1')");
    // Each row is one case for the queue at 2026-03-01 08:00: a past time, one a second too late,
    // a date that does not exist, NULL fields, a mastered word, a time with a zone, and the same
    // updated_at as the first row.
    book.exec(
        "INSERT INTO vocab (word, proficiency, review_stage, next_review, last_review, updated_at) VALUES "
        "('due', 1, 3, '2026-02-28T08:00:00', 'r', '2026-02-20T10:00:00'),"
        "('later', 0, 1, '2026-03-01T08:00:01', 'r', '2026-02-21T10:00:00'),"
        "('impossible', 1, 4, '2026-02-30T08:00:00', 'r', '2026-02-22T10:00:00'),"
        "('no proficiency', NULL, 0, NULL, '', '2026-02-19T10:00:00'),"
        "('mastered', 2, 7, '', 'r', '2026-02-25T10:00:00'),"
        "('zoned', 0, 1, '2026-02-28T00:00:00Z', 'r', NULL),"
        "('tie', 0, 0, '', '', '2026-02-20T10:00:00')");
    {
        // The inner block destroys this handle before the store opens the book. Version 2 tells
        // the upgrade that the columns are there and only the later step is due.
        SqliteDb db(vocab_db_path());
        db.set_user_version(2);
    }
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0));
    const auto queue = [&] {
        QStringList words;
        for (const VocabItem &it : list_due_words(now))
            words << it.word;
        return words;
    };

    // Newest updated_at comes first. "tie" and "due" share 2026-02-20T10:00:00, so the higher id
    // leads, and "zoned" with its NULL goes last. "impossible" is in because an unreadable time
    // counts as due, "later" is out by one second and "mastered" by its proficiency. "zoned" lies
    // far enough back to be due in any local zone.
    QCOMPARE(queue(), (QStringList{"impossible", "tie", "due", "no proficiency", "zoned"}));
    QCOMPARE(book.text("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'idx_due_queue'"),
             QStringLiteral("idx_due_queue"));
    QCOMPARE(book.text("PRAGMA user_version"), QStringLiteral("3"));

    // Another program writes with nothing of ours loaded: the index takes its writes, and the
    // queue follows them.
    book.exec("INSERT INTO vocab (word, proficiency, next_review, updated_at) "
              "VALUES ('from elsewhere', 0, '2026-03-01T07:00:00', '2026-02-26T10:00:00')");
    book.exec("UPDATE vocab SET next_review = '2026-03-02T08:00:00' WHERE word = 'due'");
    book.exec("UPDATE vocab SET proficiency = 1, next_review = '' WHERE word = 'mastered'");
    // "due" now waits until the next day and drops out. "mastered" is back at proficiency 1 with
    // no due time, so it joins, and the new row leads because its updated_at is the latest.
    QCOMPARE(queue(),
             (QStringList{"from elsewhere", "mastered", "impossible", "tie", "no proficiency", "zoned"}));
}

void TestVocabSchema::earlier_books_keep_every_value_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("column_list");
    // Later rows append to this list, so a book is only asked for columns that its shape has.
    const QString oldest = QStringLiteral("id, word, phonetic, pos, definition, example, source_video, "
                                          "source_sentence, proficiency, created_at, updated_at");
    // This shape has no last_review, so a row marked 2 would be repaired and its value changed.
    // The rows therefore use 0 and 1, and "ebb" brings NULLs that must stay NULL.
    QTest::newRow("oldest shape")
        << QByteArray(OLDEST_TABLE) << 0
        << QByteArray("INSERT INTO vocab (word, phonetic, pos, definition, example, "
                      "source_video, source_sentence, proficiency, created_at, updated_at) "
                      "VALUES ('tide', '/taɪd/', 'n.', 'the sea rising', 'High tide.', "
                      "'/films/sea.mkv', 'The tide is turning.', 1, 't1', 't2'),"
                      "('ebb', NULL, NULL, 'flow back', NULL, NULL, NULL, 0, 't3', NULL)")
        << oldest;
    // "mast" stands at stage 7 with a last_review, so the repair must leave its proficiency of 2
    // alone.
    QTest::newRow("ladder shape, version 1")
        << QByteArray(LADDER_TABLE) << 1
        << QByteArray(
               "INSERT INTO vocab (word, phonetic, pos, definition, example, source_video, "
               "source_sentence, proficiency, created_at, updated_at, translation, review_stage, "
               "next_review, last_review) VALUES "
               "('harbour', '/ˈhɑː.bər/', 'n.', 'a sheltered port', 'In the harbour.', '/films/port.mp4', "
               "'Ships rest in the harbour.', 1, 't1', 't2', '港口', 4, '2026-04-01T08:00:00', "
               "'2026-03-01T08:00:00'),"
               "('mast', '', '', 'a tall pole', '', '', '', 2, 't3', 't4', '桅杆', 7, '', "
               "'2026-02-01T00:00:00')")
        << oldest + QStringLiteral(", translation, review_stage, next_review, last_review");
    // The insert leaves out the sentence times although the table has them, so they are NULL and
    // must later read as unset.
    QTest::newRow("line times, version 2")
        << QByteArray(SENTENCE_TABLE) << 2
        << QByteArray(
               "INSERT INTO vocab (word, phonetic, pos, definition, example, source_video, "
               "source_sentence, proficiency, created_at, updated_at, translation, review_stage, "
               "next_review, last_review) VALUES "
               "('quay', '/kiː/', 'n.', 'a stone landing', '', '/films/port.mp4', 'Meet me at the quay.', "
               "0, 't1', 't2', '码头', 1, '2026-03-02T08:00:00', '2026-03-01T08:00:00'),"
               "('buoy', '', '', 'a float', '', '', '', 2, 't3', 't4', '浮标', 7, '', 't5')")
        << oldest + QStringLiteral(", translation, review_stage, next_review, last_review");
}

void TestVocabSchema::earlier_books_keep_every_value()
{
    QFETCH(QByteArray, table);
    QFETCH(int, version);
    QFETCH(QByteArray, rows);
    QFETCH(QString, column_list);
    Book book(*home_);
    book.exec(table.constData());
    book.exec("CREATE TABLE vocab_meta (k TEXT PRIMARY KEY, v TEXT)");
    // Setting the marker beforehand takes the letter-case merge out of the picture, so any
    // difference found below comes from another part of the upgrade.
    book.exec("INSERT INTO vocab_meta VALUES ('case_migrated', '1')");
    book.exec(rows.constData());
    {
        SqliteDb db(vocab_db_path());
        db.set_user_version(version);
    }
    // Taken before any store call, while the file still has its old shape.
    const QStringList before = dump_rows(column_list);

    // This is the call that upgrades the book. It has to return the mastered rows as well, or the
    // size would not match the dump.
    const QList<VocabItem> items = list_words(std::nullopt, NO_LIMIT);
    QCOMPARE(items.size(), before.size());
    QCOMPARE(dump_rows(column_list), before);
    QCOMPARE(book.text("PRAGMA user_version"), QStringLiteral("3"));
    // A line time that was never saved must read as unset and not as 0, which would be a real
    // position in a video.
    for (const VocabItem &it : items)
        QVERIFY(!it.sentence_start && !it.sentence_end);

    // The new columns work on the migrated book and leave the rest alone.
    set_sentence_time(items.front().id, 12.5, 14.25);
    const VocabItem after = *get_word_by_id(items.front().id);
    // 12.5 and 14.25 have exact binary forms, so they come back equal from a REAL column.
    QCOMPARE(after.sentence_start, std::optional<double>(12.5));
    QCOMPARE(after.sentence_end, std::optional<double>(14.25));
    // The list leaves out the sentence times but includes updated_at, so this also shows that
    // saving a line's times does not count as a change to the word.
    QCOMPARE(dump_rows(column_list), before);
}

QTEST_GUILESS_MAIN(TestVocabSchema)
#include "test_vocab_schema.moc"
