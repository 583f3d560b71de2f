/*
 * Runs the vocabulary store's operations against a real SQLite file inside a temporary home that
 * is made afresh for each test and each data row. Calls that depend on the time are given it as an
 * argument, counted from one fixed moment, so expected stamps are written out or computed here and
 * do not depend on the machine's clock. Most tests save a word, rate it or set its level, then
 * read the row back and ask the due queue whether it agrees. Where an operation cannot produce the
 * wanted state, a helper or a direct INSERT writes the columns, and the table has to exist by
 * then.
 */
#include "fakes/temp_home.h"
#include "storage/sqlite_db.h"
#include "storage/vocab_store.h"
#include "utils/app_error.h"

#include <QtTest>

using namespace vocab;

namespace {

// Local time on a whole second, so stamps made from it carry no fraction. Offsets give the
// literals used below: 30 days earlier is 2026-01-30T08:00:00.
const QDateTime NOW(QDate(2026, 3, 1), QTime(8, 0));

// `hours` after `from` on the wall clock (the book's waits ignore daylight-saving jumps).
QDateTime wall_time(double hours, const QDateTime &from = NOW)
{
    // The date and time are relabelled as UTC for the sum, because UTC has no skipped or repeated
    // hour, and relabelled as local afterwards. 360 hours after NOW is 2026-03-16T08:00:00 in any
    // zone, while adding seconds to the local value could land an hour off across a clock change.
    // Milliseconds in `from` survive the trip.
    const QDateTime n = QDateTime(from.date(), from.time(), Qt::UTC).addSecs(qint64(hours * 3600));
    return QDateTime(n.date(), n.time(), Qt::LocalTime);
}

// The same as a stamp, formatted by Qt rather than by the store.
QString wall(double hours, const QDateTime &from = NOW)
{
    // The pattern stops at seconds, so a caller that expects a fraction has to append it.
    return wall_time(hours, from).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// Test set-up writes columns the operations never write directly (a stage, a due time).
void set_column(int64_t id, const char *column, const QVariant &value)
{
    // The column name is joined into the SQL because a parameter can stand for a value but not for
    // an identifier. Pass only literal names.
    SqliteDb db(vocab_db_path());
    SqliteStatement st(db, (QByteArray("UPDATE vocab SET ") + column + " = ? WHERE id = ?").constData());
    // Stamps are bound as text and everything else as an integer, so stages and levels reach the
    // database as numbers.
    if (value.typeId() == QMetaType::QString)
        st.bind(1, value.toString());
    else
        st.bind(1, int64_t(value.toLongLong()));
    st.bind(2, id);
    // Nothing is written until this step. An id without a row updates nothing and raises no
    // complaint here.
    st.step();
}

int64_t add(const QString &word, const QDateTime &at = NOW)
{
    // The seven empty arguments are phonetic, part of speech, definition, example, video, sentence
    // and translation, in that order. `at` becomes both the created and the updated stamp of a new
    // word.
    return add_word(word, {}, {}, {}, {}, {}, {}, {}, at);
}

// Keeps the order of the items, so comparing the result checks the sorting as well as the
// selection.
QStringList words_of(const QList<VocabItem> &items)
{
    QStringList out;
    for (const VocabItem &it : items)
        out << it.word;
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each row of a data-driven test too, so a row starts
// with no words and a count of 1 can only mean the word it added itself.
class TestVocabStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    // Without this reset the next init() would build the new home while the old one still existed,
    // because make_unique runs before the assignment destroys the previous object.
    void cleanup() { home_.reset(); }

    void words_are_normalised_and_saved_once();
    void empty_words_are_refused();
    void ladder_data();
    void ladder();
    void review_of_a_missing_word_changes_nothing();
    void due_queue_data();
    void due_queue();
    void due_queue_order_and_graduation();
    void due_queue_order_on_ties_data();
    void due_queue_order_on_ties();
    void manual_levels_data();
    void manual_levels();
    void mastered_from_the_word_card();
    void listing_limits_and_filters();

private:
    // Set only between init() and cleanup().
    std::unique_ptr<TempHome> home_;
};

// Follows one word through saving, saving again, deletion and a fresh start. A second save merges:
// a field given text replaces the old one, a field left empty keeps it.
void TestVocabStore::words_are_normalised_and_saved_once()
{
    const int64_t id =
        add_word(QStringLiteral("Hello"), QStringLiteral("/həˈləʊ/"), QStringLiteral("int."),
                 QStringLiteral("a greeting"), QStringLiteral("Hello there."), QStringLiteral("/v/a.mkv"),
                 QStringLiteral("Hello, Ross."), QStringLiteral("你好"), NOW);
    // No test code called init_db() first, so saving a word is enough to create the database file.
    QVERIFY(QFile::exists(home_->data("vocab.db")));
    apply_review(id, QStringLiteral("known"), NOW); // a ladder position the re-save must keep

    // Saved again from another film, without a phonetic this time.
    const QDateTime later = NOW.addSecs(60);
    // The capital letter is gone and a blank follows, yet the same id must come back. Definition,
    // video and sentence are given and get replaced; phonetic, part of speech, example and
    // translation are empty and stay.
    QCOMPARE(add_word(QStringLiteral("hello "), {}, {}, QStringLiteral("used as a greeting"), {},
                      QStringLiteral("/v/b.mkv"), QStringLiteral("Well, hello."), {}, later),
             id);
    QCOMPARE(count_words(), 1);
    // Lookup normalises its argument as saving does, so blanks in front and capitals still find
    // the row.
    const auto it = get_word(QStringLiteral("  HELLO"));
    QVERIFY(it);
    QCOMPARE(it->id, id);
    QCOMPARE(it->word, QStringLiteral("hello"));
    QCOMPARE(it->phonetic, QStringLiteral("/həˈləʊ/")); // kept, not wiped
    QCOMPARE(it->pos, QStringLiteral("int."));
    QCOMPARE(it->definition, QStringLiteral("used as a greeting"));
    QCOMPARE(it->example, QStringLiteral("Hello there."));
    QCOMPARE(it->source_video, QStringLiteral("/v/b.mkv"));
    QCOMPARE(it->source_sentence, QStringLiteral("Well, hello."));
    QCOMPARE(it->translation, QStringLiteral("你好"));
    QCOMPARE(it->created_at, QStringLiteral("2026-03-01T08:00:00"));
    QCOMPARE(it->updated_at, QStringLiteral("2026-03-01T08:01:00"));
    QCOMPARE(it->review_stage, 1);
    // The review at NOW moved the word from stage 0 to 1 with a wait of 24 hours, giving
    // 2026-03-02T08:00:00. The save a minute later must not shift it.
    QCOMPARE(it->next_review, wall(24));
    QCOMPARE(it->proficiency, 0);

    // A NULL read back from an old row is empty text and zero, never a crash.
    SqliteDb(vocab_db_path()).exec("UPDATE vocab SET pos = NULL, review_stage = NULL");
    QCOMPARE(get_word_by_id(id)->pos, QString());
    QCOMPARE(get_word_by_id(id)->review_stage, 0);

    // Deleting and saving again starts afresh under a new id.
    delete_word(id);
    QVERIFY(!get_word(QStringLiteral("hello")));
    QVERIFY(!get_word_by_id(id));
    const int64_t again = add(QStringLiteral("Hello"));
    // The table is empty here, and a plain SQLite row id would start again at 1. A caller that
    // still holds a deleted id must not end up changing a different word, so ids may not be
    // reused.
    QVERIFY(again != id);
    QCOMPARE(get_word_by_id(again)->review_stage, 0);
    QCOMPARE(get_word_by_id(again)->phonetic, QString());

    // Text goes in as a bound value, never as SQL.
    const QString tricky = QStringLiteral("o'brien\"; drop table vocab; --");
    // The text is already lower case, so normalising leaves it alone and it can be compared whole.
    // The count of 2 below is this word and the new "hello".
    add(tricky);
    QCOMPARE(get_word(tricky)->word, tricky);
    QCOMPARE(count_words(), 2);
}

// Operations that write throw on a word that is empty after trimming and leave no row behind,
// while a lookup of an empty word just finds nothing.
void TestVocabStore::empty_words_are_refused()
{
    QVERIFY_THROWS_EXCEPTION(AppError, add(QStringLiteral(" \t ")));
    QVERIFY_THROWS_EXCEPTION(AppError, mark_mastered(QString(), NOW));
    QCOMPARE(count_words(), 0);
    QVERIFY(!get_word(QString()));
}

// The arrays are indexed by the stage before the review. "forgot" drops to stage 0, "vague" stays
// on its rung and "known" climbs one.
void TestVocabStore::ladder_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("rating");
    QTest::addColumn<int>("new_stage");
    QTest::addColumn<int>("proficiency");
    QTest::addColumn<int>("hours"); // -1: no due time
    QTest::addColumn<bool>("graduated");

    // Every rung, and a word that graduated already, under each rating.
    const int vague_hours[] = {12, 12, 24, 48, 84, 180, 360, 360};
    const int vague_prof[] = {0, 0, 0, 1, 1, 1, 1, 1};
    // From stage 1 to 6 a vague wait is half the known wait of the rung below: vague at stage 4
    // gives 84 hours, half of known_hours[3], which is 168.
    const int known_hours[] = {24, 48, 96, 168, 360, 720, -1, -1};
    // Proficiency follows the new stage: 1 from stage 3, 2 from stage 7. "known" at stage 2 lands
    // on 3 and so gives 1, and at stage 6 it lands on 7 and gives 2.
    const int known_prof[] = {0, 0, 1, 1, 1, 1, 2, 2};
    for (int s = 0; s <= 7; ++s) {
        QTest::addRow("stage %d forgot", s) << s << "forgot" << 0 << 0 << 12 << false;
        // The cap at 6 brings a graduated word back: "vague" at stage 7 gives stage 6, proficiency
        // 1 and a due time 360 hours away.
        QTest::addRow("stage %d vague", s)
            << s << "vague" << qMin(s, 6) << vague_prof[s] << vague_hours[s] << false;
        // "known" has no such cap, so a word at stage 7 goes to 8, still graduated and still
        // without a due time.
        QTest::addRow("stage %d known", s)
            << s << "known" << s + 1 << known_prof[s] << known_hours[s] << (s >= 6);
    }
    QTest::newRow("other rating counts as known") << 2 << "easy" << 3 << 1 << 96 << false;
    QTest::newRow("negative stage read as 0") << -4 << "known" << 1 << 0 << 24 << false;
}

void TestVocabStore::ladder()
{
    QFETCH(int, stage);
    QFETCH(QString, rating);
    QFETCH(int, new_stage);
    QFETCH(int, proficiency);
    QFETCH(int, hours);
    QFETCH(bool, graduated);

    // Added 30 days before the review, so a created stamp overwritten by the review would show.
    const int64_t id = add(QStringLiteral("ladder"), NOW.addDays(-30));
    set_column(id, "review_stage", stage);
    // Starting from 1 shows that a review works the level out from the new stage: rows expecting 0
    // or 2 would fail if the old value were kept.
    set_column(id, "proficiency", 1);
    const QDateTime now = NOW.addMSecs(250); // a fraction, as real clocks give
    const ReviewResult r = apply_review(id, rating, now);
    QVERIFY(r.found);
    QCOMPARE(r.stage, new_stage);
    QCOMPARE(r.graduated, graduated);
    QCOMPARE(r.next_review.has_value(), hours >= 0);

    const VocabItem it = *get_word_by_id(id);
    QCOMPARE(it.review_stage, new_stage);
    QCOMPARE(it.proficiency, proficiency);
    // The quarter second is stored with six digits. For "forgot" the stamp is
    // 2026-03-01T20:00:00.250000, and a graduated word has empty text.
    QCOMPARE(it.next_review, hours >= 0 ? wall(hours) + QStringLiteral(".250000") : QString());
    if (r.next_review)
        QCOMPARE(*r.next_review, wall_time(hours, now));
    QCOMPARE(it.last_review, QStringLiteral("2026-03-01T08:00:00.250000"));
    QCOMPARE(it.updated_at, it.last_review);
    QCOMPARE(it.created_at, QStringLiteral("2026-01-30T08:00:00"));
    // The queue agrees: due again exactly when the ladder says, never once graduated.
    if (hours >= 0) {
        // The due instant itself counts as due; one millisecond earlier does not.
        QVERIFY(list_due_words(wall_time(hours, now).addMSecs(-1)).isEmpty());
        QCOMPARE(list_due_words(wall_time(hours, now)).size(), 1);
    } else {
        QVERIFY(list_due_words(now.addYears(5)).isEmpty());
    }
}

void TestVocabStore::review_of_a_missing_word_changes_nothing()
{
    // Adding and then deleting yields an id that was valid once and now has no row.
    const int64_t id = add(QStringLiteral("gone"));
    delete_word(id);
    const ReviewResult r = apply_review(id, QStringLiteral("known"), NOW);
    QVERIFY(!r.found);
    QCOMPARE(r.stage, 0);
    QVERIFY(!r.next_review);
    QVERIFY(!r.graduated);
    QCOMPARE(count_words(), 0);
    set_proficiency_manual(id, 2, NOW); // nothing to change, no row appears
    QCOMPARE(count_words(), 0);
}

// A level of 2 or more keeps a word out whatever its due time. Below that, a missing or unreadable
// due time means due now, so a damaged stamp cannot hide a word for good, and a readable one is
// compared with NOW to the millisecond.
void TestVocabStore::due_queue_data()
{
    QTest::addColumn<QString>("next_review");
    QTest::addColumn<int>("proficiency");
    QTest::addColumn<bool>("due");
    // NOW is 2026-03-01T08:00:00.
    QTest::newRow("new word") << "" << 0 << true;
    QTest::newRow("familiar, no due time") << "" << 1 << true;
    QTest::newRow("came due") << "2026-03-01T07:59:59.999000" << 1 << true;
    QTest::newRow("due this instant") << "2026-03-01T08:00:00" << 0 << true;
    QTest::newRow("due in a second") << "2026-03-01T08:00:01" << 0 << false;
    // The bare date has to be understood as a time to come, since an unreadable stamp would put
    // the word in the queue.
    QTest::newRow("due tomorrow, bare date") << "2026-03-02" << 0 << false;
    QTest::newRow("older writer's blank separator") << "2026-03-01 07:00:00" << 0 << true;
    QTest::newRow("unreadable") << "soon" << 0 << true;
    QTest::newRow("impossible date") << "2026-02-30T09:00:00" << 1 << true;
    // As plain text this sorts after NOW and would look like the future. It is due because hour 24
    // makes the stamp unreadable.
    QTest::newRow("impossible hour, later in the text") << "2026-03-01T24:00:00" << 1 << true;
    QTest::newRow("impossible second") << "2026-03-01T08:00:60" << 1 << true;
    QTest::newRow("a millisecond ahead") << "2026-03-01T08:00:00.001000" << 0 << false;
    // 900 microseconds are cut to 0 milliseconds, which makes the stamp equal to NOW.
    QTest::newRow("under a millisecond ahead counts as now") << "2026-03-01T08:00:00.000900" << 0 << true;
    // 2028 is a leap year, so the date exists and the word waits. The row for 30 February shows
    // the opposite case.
    QTest::newRow("leap day ahead") << "2028-02-29T00:00:00" << 0 << false;
    // A single digit after the point must still be readable, or the word would be due.
    QTest::newRow("far future, odd fraction") << "2099-01-01T00:00:00.5" << 0 << false;
    QTest::newRow("mastered") << "" << 2 << false;
    QTest::newRow("mastered, past due time") << "2020-01-01T00:00:00" << 2 << false;
    QTest::newRow("beyond mastered") << "" << 3 << false;
}

void TestVocabStore::due_queue()
{
    QFETCH(QString, next_review);
    QFETCH(int, proficiency);
    QFETCH(bool, due);
    const int64_t id = add(QStringLiteral("queue"));
    set_column(id, "next_review", next_review);
    set_column(id, "proficiency", proficiency);
    set_column(id, "last_review", QStringLiteral("2026-02-01T08:00:00")); // out of the old-mark repair's way
    QCOMPARE(list_due_words(NOW).size(), due ? 1 : 0);
}

// The queue runs from the latest updated stamp to the earliest, with empty text after the dated
// rows and NULL after that. Equal stamps fall back on the higher id: in the first row d, b and a
// share a stamp and have ids 4, 2 and 1.
void TestVocabStore::due_queue_order_on_ties_data()
{
    // Each row: word=updated_at, with "NULL" for no stamp; the expected queue, first to last.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("queue");
    QTest::newRow("equal stamps: newer row first")
        << QStringList{"a=2026-02-01T00:00:00", "b=2026-02-01T00:00:00", "c=2026-01-01T00:00:00",
                       "d=2026-02-01T00:00:00"}
        << QStringList{"d", "b", "a", "c"};
    QTest::newRow("empty stamps after dated ones, missing ones last")
        << QStringList{"a=NULL", "b=", "c=2026-01-01T00:00:00", "d=NULL", "e="}
        << QStringList{"c", "e", "b", "d", "a"};
    QTest::newRow("fraction sorts after the whole second")
        << QStringList{"a=2026-01-01T00:00:00.500000", "b=2026-01-01T00:00:00",
                       "c=2026-01-01T00:00:00.500000"}
        << QStringList{"c", "a", "b"};
}

void TestVocabStore::due_queue_order_on_ties()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, queue);
    SqliteDb db(vocab_db_path());
    // SQLite looks up the table when a statement is prepared, so it must exist before the INSERT
    // below. The rows are written directly because the test needs exact stamps, including empty
    // and NULL ones.
    init_db();
    for (const QString &row : rows) {
        // Splits at the first equals sign. "b=" gives an empty stamp, which is a different case
        // from the word NULL.
        const QString word = row.section(QLatin1Char('='), 0, 0), stamp = row.section(QLatin1Char('='), 1);
        // NULL is written into the SQL itself, leaving that form with one parameter, which is why
        // the second bind is skipped for it.
        SqliteStatement st(db, stamp == QLatin1String("NULL")
                                   ? "INSERT INTO vocab (word, updated_at) VALUES (?, NULL)"
                                   : "INSERT INTO vocab (word, updated_at) VALUES (?, ?)");
        st.bind(1, word);
        if (stamp != QLatin1String("NULL"))
            st.bind(2, stamp);
        st.step();
    }
    QCOMPARE(words_of(list_due_words(NOW)), queue);
}

void TestVocabStore::due_queue_order_and_graduation()
{
    const int64_t a = add(QStringLiteral("alpha"), NOW.addSecs(-300));
    const int64_t b = add(QStringLiteral("beta"), NOW.addSecs(-200));
    const int64_t c = add(QStringLiteral("gamma"), NOW.addSecs(-100));
    // New words are due at once, most recently changed first.
    QCOMPARE(words_of(list_due_words(NOW)), (QStringList{"gamma", "beta", "alpha"}));

    apply_review(b, QStringLiteral("known"), NOW);             // stage 1, back in 24 h
    apply_review(a, QStringLiteral("forgot"), NOW.addSecs(1)); // stage 0, back in 12 h
    // Alpha and beta have both been put off, so only the unreviewed word is left.
    QCOMPARE(words_of(list_due_words(NOW.addSecs(1))), QStringList{"gamma"});
    // Alpha was rated one second after NOW, hence the extra second on its 12 hours. It comes
    // before gamma because its review is the more recent change.
    QCOMPARE(words_of(list_due_words(NOW.addSecs(12 * 3600 + 1))), (QStringList{"alpha", "gamma"}));
    // Beta joins after 24 hours and sits in the middle: the order follows the last change (NOW + 1
    // s, NOW, NOW - 100 s).
    QCOMPARE(words_of(list_due_words(NOW.addDays(1))), (QStringList{"alpha", "beta", "gamma"}));

    // Seven "known" ratings, each given when due, take a new word through the ladder.
    QDateTime t = NOW;
    // Declared outside the loop because the seventh result is checked after it.
    ReviewResult r;
    for (int i = 0; i < 7; ++i) {
        QVERIFY(words_of(list_due_words(t)).contains(QStringLiteral("gamma")));
        r = apply_review(c, QStringLiteral("known"), t);
        // i + 1 is the stage just reached: level 1 from the third rating, level 2 at the seventh.
        QCOMPARE(get_word_by_id(c)->proficiency, i + 1 >= 7 ? 2 : (i + 1 >= 3 ? 1 : 0));
        if (r.next_review)
            t = *r.next_review;
    }
    QVERIFY(r.graduated);
    // The seventh rating gives no due time, so t stays at the sixth one: 59 days on, 2026-04-29 at
    // 08:00 local time even where the clocks change in between.
    QCOMPARE(t, QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addDays(1 + 2 + 4 + 7 + 15 + 30));
    QVERIFY(!words_of(list_due_words(t.addYears(1))).contains(QStringLiteral("gamma")));
}

// Levels outside 0 to 2 are clamped, and each level stands for a stage: 0, 3 or 7. "familiar"
// waits 96 hours, the same as reaching stage 3 by a "known" rating.
void TestVocabStore::manual_levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("proficiency");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("hours"); // -1: no due time
    QTest::newRow("new") << 0 << 0 << 0 << -1;
    QTest::newRow("familiar") << 1 << 1 << 3 << 96;
    QTest::newRow("mastered") << 2 << 2 << 7 << -1;
    QTest::newRow("below range") << -3 << 0 << 0 << -1;
    QTest::newRow("above range") << 9 << 2 << 7 << -1;
}

void TestVocabStore::manual_levels()
{
    QFETCH(int, level);
    QFETCH(int, proficiency);
    QFETCH(int, stage);
    QFETCH(int, hours);
    const int64_t id = add(QStringLiteral("level"), NOW.addDays(-3));
    apply_review(id, QStringLiteral("known"), NOW.addDays(-2));
    // This review leaves a due time of 2026-03-02T08:00:00, a day ahead of NOW. Level 0 has to
    // clear it to be due at once, and level 1 has to replace it with 2026-03-05T08:00:00.
    apply_review(id, QStringLiteral("known"), NOW.addDays(-1)); // stage 2, last review yesterday
    set_proficiency_manual(id, level, NOW);

    const VocabItem it = *get_word_by_id(id);
    QCOMPARE(it.proficiency, proficiency);
    QCOMPARE(it.review_stage, stage);
    QCOMPARE(it.next_review, hours >= 0 ? wall(hours) : QString());
    QCOMPARE(it.updated_at, QStringLiteral("2026-03-01T08:00:00"));
    QCOMPARE(it.last_review, QStringLiteral("2026-02-28T08:00:00")); // a level is not a review
    const bool due_now = proficiency == 0;
    QCOMPARE(list_due_words(NOW).size(), due_now ? 1 : 0);
    if (hours >= 0)
        QCOMPARE(list_due_words(wall_time(hours)).size(), 1);
}

void TestVocabStore::mastered_from_the_word_card()
{
    // True means the word was not there and has been saved by this call; the call for an existing
    // word further down returns false.
    QVERIFY(mark_mastered(QStringLiteral(" Ubiquitous "), NOW));
    VocabItem it = *get_word(QStringLiteral("ubiquitous"));
    QCOMPARE(it.word, QStringLiteral("ubiquitous"));
    QCOMPARE(it.proficiency, 2);
    QCOMPARE(it.review_stage, 7);
    QCOMPARE(it.next_review, QString());
    QCOMPARE(it.created_at, QStringLiteral("2026-03-01T08:00:00"));
    // Marking from the card counts as a review, unlike set_proficiency_manual, which leaves the
    // last review alone.
    QCOMPARE(it.last_review, it.created_at);
    QCOMPARE(it.updated_at, it.created_at);
    QCOMPARE(it.definition, QString());

    const int64_t id = add_word(QStringLiteral("Pivot"), {}, {}, QStringLiteral("turn"), {}, {}, {}, {}, NOW);
    apply_review(id, QStringLiteral("known"), NOW);
    QVERIFY(!mark_mastered(QStringLiteral("PIVOT"), NOW.addSecs(5)));
    it = *get_word_by_id(id);
    QCOMPARE(it.proficiency, 2);
    QCOMPARE(it.review_stage, 7);
    // The "known" rating had set a due time 24 hours ahead; mastering wipes it and leaves the
    // definition as it was.
    QCOMPARE(it.next_review, QString());
    QCOMPARE(it.last_review, QStringLiteral("2026-03-01T08:00:05"));
    QCOMPARE(it.definition, QStringLiteral("turn"));
    QCOMPARE(count_words(), 2);
    QVERIFY(list_due_words(NOW.addYears(1)).isEmpty());
}

void TestVocabStore::listing_limits_and_filters()
{
    init_db();
    {
        // 1,005 words in one go; the word "w0000" is the oldest change.
        SqliteDb db(vocab_db_path());
        // One transaction spares a separate commit for each of the 1,005 inserts. The enclosing
        // block ends the statement, the transaction and the connection, in that order, before the
        // list is read.
        SqliteTransaction tx(db);
        SqliteStatement st(db, "INSERT INTO vocab (word, proficiency, review_stage, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?)");
        for (int i = 0; i < 1005; ++i) {
            const QString stamp = to_stamp(NOW.addSecs(i));
            // SQLite does not accept new values on a statement that has been stepped until it is
            // reset.
            st.reset();
            // The levels 0, 1 and 2 take turns, 335 words each. Stamps lie one second apart, so a
            // higher number is a later change.
            const int level = i % 3;
            st.bind(1, QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0'))).bind(2, int64_t(level));
            st.bind(3, int64_t(level == 2 ? 7 : level)).bind(4, stamp).bind(5, stamp);
            st.step();
        }
        tx.commit();
    }
    const QList<VocabItem> first = list_words();
    // Without arguments the list stops at 1000 words, newest first: from w1004 down to w0005.
    QCOMPARE(first.size(), 1000);
    QCOMPARE(first.front().word, QStringLiteral("w1004"));
    QCOMPARE(first.back().word, QStringLiteral("w0005"));
    QCOMPARE(list_words(std::nullopt, NO_LIMIT).size(), 1005);
    QCOMPARE(list_words(std::nullopt, NO_LIMIT).back().word, QStringLiteral("w0000"));
    QCOMPARE(words_of(list_words(std::nullopt, 2)), (QStringList{"w1004", "w1003"}));
    // Zero is a real limit that yields nothing, and NO_LIMIT is the separate value that lifts it.
    QVERIFY(list_words(std::nullopt, 0).isEmpty());
    QCOMPARE(list_words(2, NO_LIMIT).size(), 335);
    // Level 1 holds the numbers that leave 1 when divided by 3, so 1003 and 1000 are the newest
    // two. The filter applies before the limit.
    QCOMPARE(words_of(list_words(1, 2)), (QStringList{"w1003", "w1000"}));

    // Changes in the same millisecond keep a stable order: the newer row first.
    const int64_t x = add(QStringLiteral("same-a"), NOW.addDays(1));
    const int64_t y = add(QStringLiteral("same-b"), NOW.addDays(1));
    QVERIFY(y > x);
    QCOMPARE(words_of(list_words(std::nullopt, 2)), (QStringList{"same-b", "same-a"}));
    // A changed word moves to the top.
    set_proficiency_manual(x, 1, NOW.addDays(2));
    // x has the lower id, so only its newer stamp can put it first.
    QCOMPARE(list_words(std::nullopt, 1).front().id, x);
}

QTEST_GUILESS_MAIN(TestVocabStore)
#include "test_vocab_store.moc"
