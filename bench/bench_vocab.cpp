// Timing of the vocabulary store on a book of 50,000 words, far beyond the few thousand a
// learner collects: the book panel's listing (1,000 newest), the review queue (filtered and
// ordered by SQLite), saving a word, and the word card's look-up by word. Each store operation
// opens its own connection and runs the schema step in its transaction; the peer figures run
// the same statements on one bare connection, so the cost of that design reads as a ratio.

#include "storage/sqlite_db.h"
#include "storage/vocab_store.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BOOK_SIZE = 50000;

double median_ms(int runs, const std::function<void(int)> &body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body(i);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Words as the word card saves them, changed over two years, at every stage of the ladder.
void fill_book(const QDateTime &now)
{
    vocab::init_db();
    SqliteDb db(vocab::vocab_db_path());
    SqliteTransaction tx(db);
    SqliteStatement st(db, "INSERT INTO vocab (word, phonetic, pos, definition, example, source_video, "
                           "source_sentence, proficiency, created_at, updated_at, translation, review_stage, "
                           "next_review, last_review) VALUES (?, ?, 'n.', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QRandomGenerator rng(42);
    for (int i = 0; i < BOOK_SIZE; ++i) {
        const QString word = QStringLiteral("word%1").arg(i);
        const QDateTime changed = now.addSecs(-qint64(rng.bounded(2 * 365 * 24 * 3600)));
        const int stage = rng.bounded(8);
        const QString due = stage == 7
                                ? QString()
                                : vocab::to_stamp(now.addSecs(rng.bounded(60 * 24 * 3600) - 30 * 24 * 3600));
        st.reset();
        st.bind(1, word).bind(2, QStringLiteral("/ˈwɜːd/"));
        st.bind(
            3, QStringLiteral("a single distinct meaningful element of speech or writing, number %1").arg(i));
        st.bind(4, QStringLiteral("She didn't say a %1 about it.").arg(word));
        st.bind(5, QStringLiteral("/home/learner/Films/Series.S01E%1.mkv").arg(i % 24 + 1));
        st.bind(6, QStringLiteral("I don't want to hear another %1 about it, Ross.").arg(word));
        st.bind(7, int64_t(vocab::_stage_to_proficiency(stage)));
        st.bind(8, vocab::to_stamp(changed)).bind(9, vocab::to_stamp(changed));
        st.bind(10, QStringLiteral("单词；话语；消息"));
        st.bind(11, int64_t(stage)).bind(12, due).bind(13, vocab::to_stamp(changed));
        st.step();
    }
    tx.commit();
}

} // namespace

int main()
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_DATA_HOME");
    const QDateTime now = QDateTime::currentDateTime();
    fill_book(now);
    const QString path = vocab::vocab_db_path();

    size_t rows = 0;
    const double list = median_ms(21, [&](int) { rows = size_t(vocab::list_words().size()); });
    const double list_peer = median_ms(21, [&](int) {
        SqliteDb db(path);
        SqliteStatement st(db, "SELECT * FROM vocab ORDER BY updated_at DESC, id DESC LIMIT 1000");
        size_t n = 0;
        while (st.step())
            n += size_t(st.column_text(1).size() > 0);
    });
    size_t due = 0;
    const double queue = median_ms(11, [&](int) { due = size_t(vocab::list_due_words(now).size()); });
    const double queue_peer = median_ms(11, [&](int) {
        SqliteDb db(path);
        SqliteStatement st(db, "SELECT * FROM vocab WHERE COALESCE(proficiency, 0) < 2");
        size_t n = 0;
        while (st.step()) {
            for (int c = 0; c < 15; ++c)
                n += size_t(st.column_text(c).size());
        }
    });
    // The same result on a bare connection: SQLite filters and orders, nothing else is done.
    const double queue_same = median_ms(11, [&](int) {
        SqliteDb db(path);
        SqliteStatement st(db,
                           "SELECT * FROM vocab WHERE COALESCE(proficiency, 0) < 2 AND (next_review IS NULL "
                           "OR next_review = '' OR next_review <= ?) ORDER BY updated_at DESC, id DESC");
        st.bind(1, vocab::to_stamp(now));
        size_t n = 0;
        while (st.step()) {
            for (int c = 0; c < 15; ++c)
                n += size_t(st.column_text(c).size());
        }
    });
    const double lookup =
        median_ms(201, [&](int i) { vocab::get_word(QStringLiteral("Word%1").arg(i * 97)); });
    const double lookup_peer = median_ms(201, [&](int i) {
        SqliteDb db(path);
        SqliteStatement st(db, "SELECT * FROM vocab WHERE word = ? ORDER BY id DESC LIMIT 1");
        st.bind(1, QStringLiteral("word%1").arg(i * 97));
        st.step();
    });
    const double add = median_ms(101, [&](int i) {
        vocab::add_word(QStringLiteral("fresh%1").arg(i), QStringLiteral("/fresh/"), QStringLiteral("adj."),
                        QStringLiteral("new or different"), QStringLiteral("A fresh start."),
                        QStringLiteral("/films/a.mkv"), QStringLiteral("We need a fresh start."),
                        QStringLiteral("新的"));
    });
    const double add_peer = median_ms(101, [&](int i) {
        SqliteDb db(path);
        SqliteTransaction tx(db);
        SqliteStatement st(
            db, "INSERT INTO vocab (word, definition, created_at, updated_at) VALUES (?, ?, ?, ?)");
        st.bind(1, QStringLiteral("peer%1").arg(i)).bind(2, QStringLiteral("new or different"));
        st.bind(3, vocab::to_stamp(now)).bind(4, vocab::to_stamp(now));
        st.step();
        tx.commit();
    });

    std::printf("book: %d words, %lld bytes\n", BOOK_SIZE, static_cast<long long>(QFile(path).size()));
    std::printf("list_words (1,000 newest):   median %8.2f ms   peer (bare SELECT) %8.2f ms   ratio %.2fx  "
                "[%zu rows]\n",
                list, list_peer, list / list_peer, rows);
    std::printf("list_due_words:              median %8.2f ms   peer (read candidates) %6.2f ms   ratio "
                "%.2fx  [%zu due]\n",
                queue, queue_peer, queue / queue_peer, due);
    std::printf("list_due_words:              median %8.2f ms   peer (same result, bare) %4.2f ms   ratio "
                "%.2fx\n",
                queue, queue_same, queue / queue_same);
    std::printf("get_word:                    median %8.3f ms   peer (bare SELECT) %8.3f ms   ratio %.2fx\n",
                lookup, lookup_peer, lookup / lookup_peer);
    std::printf("add_word (new word):         median %8.2f ms   peer (bare INSERT) %8.2f ms   ratio %.2fx\n",
                add, add_peer, add / add_peer);
    return 0;
}
