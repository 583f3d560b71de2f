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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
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

// The review queue beside the same result (same rows, columns and order) computed by a bare
// connection on the same file with the best SQL for it: SQLite filters and orders, through the
// queue's index when the book has one, and every column is read as text. Peers: the connection
// as SQLite opens it, one with the memory map the store's queue uses (reading each row and
// dropping it, or keeping the rows as strings the way the store keeps its items), and whole
// processes: the sqlite3 command printing the rows, against corvane-cli printing the queue as
// JSON. Runs are interleaved; CPU time is steadier than wall time while others use the machine.
constexpr const char *DUE_SQL =
    "SELECT * FROM vocab WHERE COALESCE(proficiency, 0) < 2 AND (next_review IS NULL "
    "OR next_review = '' OR next_review <= ?1) ORDER BY updated_at DESC, id DESC";
constexpr int DUE_RUNS = 11;

struct Timing {
    std::vector<double> wall, cpu;
    size_t rows = 0;
};
struct DueFigures {
    Timing ours, bare, bare_scan, bare_mapped, bare_kept, sqlite_cmd, sqlite_cmd_mapped, cli;
};

double cpu_ms(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void timed(Timing &t, int who, const std::function<size_t()> &body)
{
    const double c0 = cpu_ms(who);
    const auto t0 = Clock::now();
    t.rows = body();
    t.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t.cpu.push_back(cpu_ms(who) - c0);
}

constexpr const char *MAP_PRAGMA = "PRAGMA mmap_size = 268435456";

// Without the map, reading the table in storage order and sorting the due rows may beat the
// index's random reads: the peer gets both.
size_t bare_due_queue(const QString &path, const QString &now_stamp, bool mapped, bool scan = false)
{
    SqliteDb db(path);
    if (mapped)
        db.exec(MAP_PRAGMA);
    const QByteArray sql =
        scan ? QByteArray(DUE_SQL).replace("FROM vocab", "FROM vocab NOT INDEXED") : DUE_SQL;
    SqliteStatement st(db, sql.constData());
    st.bind(1, now_stamp);
    size_t rows = 0, chars = 0;
    for (; st.step(); ++rows) {
        for (int c = 0; c < 17; ++c)
            chars += size_t(st.column_text(c).size());
    }
    return chars > 0 ? rows : 0;
}

size_t bare_due_queue_kept(const QString &path, const QString &now_stamp)
{
    SqliteDb db(path);
    db.exec(MAP_PRAGMA);
    SqliteStatement st(db, DUE_SQL);
    st.bind(1, now_stamp);
    std::vector<std::array<QString, 17>> rows;
    while (st.step()) {
        std::array<QString, 17> &row = rows.emplace_back();
        for (int c = 0; c < 17; ++c)
            row[size_t(c)] = st.column_text(c);
    }
    return rows.size();
}

// Runs a program with its output thrown away; nothing of it is kept but the time it takes.
size_t run_quiet(const std::vector<std::string> &args)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status == 0 ? 1 : 0;
}

DueFigures measure_due_queue(const QString &path, const QDateTime &now)
{
    DueFigures f;
    const QString stamp = vocab::to_stamp(now);
    const std::string file = QFile::encodeName(path).toStdString();
    for (int i = 0; i < DUE_RUNS; ++i) {
        timed(f.ours, RUSAGE_SELF, [&] { return size_t(vocab::list_due_words(now).size()); });
        timed(f.bare, RUSAGE_SELF, [&] { return bare_due_queue(path, stamp, false); });
        timed(f.bare_scan, RUSAGE_SELF, [&] { return bare_due_queue(path, stamp, false, true); });
        timed(f.bare_mapped, RUSAGE_SELF, [&] { return bare_due_queue(path, stamp, true); });
        timed(f.bare_kept, RUSAGE_SELF, [&] { return bare_due_queue_kept(path, stamp); });
        // The command line tools read the clock themselves: the due times that pass meanwhile
        // change the result by a row or two at most.
        const QString at = vocab::to_stamp(QDateTime::currentDateTime());
        const std::string sql = QString::fromLatin1(DUE_SQL).replace("?1", "'" + at + "'").toStdString();
        timed(f.sqlite_cmd, RUSAGE_CHILDREN, [&] { return run_quiet({"sqlite3", file, sql}); });
        timed(f.sqlite_cmd_mapped, RUSAGE_CHILDREN, [&] {
            return run_quiet({"sqlite3", "-cmd", MAP_PRAGMA, file, sql});
        });
        timed(f.cli, RUSAGE_CHILDREN, [&] {
            return run_quiet({CORVANE_BIN_DIR "/corvane-cli", "vocab", "due"});
        });
    }
    return f;
}

QString range(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 ms (%2–%3)")
        .arg(v[v.size() / 2], 0, 'f', 1)
        .arg(v.front(), 0, 'f', 1)
        .arg(v.back(), 0, 'f', 1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_due_queue(const DueFigures &f)
{
    const auto row = [](const char *what, const Timing &t, const Timing &peer) {
        // A peer that failed (no sqlite3 on the machine, an error exit) must not read as fast.
        std::printf("  %-44s wall %-26s cpu %-26s cpu ratio %.2fx%s\n", what, qPrintable(range(t.wall)),
                    qPrintable(range(t.cpu)), median(t.cpu) / median(peer.cpu),
                    t.rows == 0 || peer.rows == 0 ? "  [FAILED: no result]" : "");
    };
    std::printf("list_due_words (%zu due; bare peers %zu and %zu rows), %d interleaved runs, ratio to the "
                "peer on the line:\n",
                f.ours.rows, f.bare.rows, f.bare_mapped.rows, DUE_RUNS);
    row("list_due_words", f.ours, f.ours);
    row("peer: same result, bare connection", f.bare, f.bare);
    row("list_due_words / bare connection", f.ours, f.bare);
    row("peer: the same, table scan and sort", f.bare_scan, f.bare_scan);
    row("list_due_words / bare, scan and sort", f.ours, f.bare_scan);
    row("peer: same result, bare, memory-mapped", f.bare_mapped, f.bare_mapped);
    row("list_due_words / bare, memory-mapped", f.ours, f.bare_mapped);
    row("peer: same result kept, bare, memory-mapped", f.bare_kept, f.bare_kept);
    row("list_due_words / bare, mapped, rows kept", f.ours, f.bare_kept);
    row("peer: sqlite3 command, rows to /dev/null", f.sqlite_cmd, f.sqlite_cmd);
    row("list_due_words / sqlite3 command", f.ours, f.sqlite_cmd);
    row("peer: sqlite3 command, memory-mapped", f.sqlite_cmd_mapped, f.sqlite_cmd_mapped);
    row("list_due_words / sqlite3 command, mapped", f.ours, f.sqlite_cmd_mapped);
    row("corvane-cli vocab due / sqlite3 command", f.cli, f.sqlite_cmd);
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
    const DueFigures dueq = measure_due_queue(path, now);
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
    print_due_queue(dueq);
    std::printf("get_word:                    median %8.3f ms   peer (bare SELECT) %8.3f ms   ratio %.2fx\n",
                lookup, lookup_peer, lookup / lookup_peer);
    std::printf("add_word (new word):         median %8.2f ms   peer (bare INSERT) %8.2f ms   ratio %.2fx\n",
                add, add_peer, add / add_peer);
    return 0;
}
