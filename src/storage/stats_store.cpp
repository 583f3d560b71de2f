/*
 * Logs watch time and word events in stats.db and answers totals from it. Each recording or query
 * function hands a lambda to with_db, which opens the database, starts a transaction, ensures the
 * tables exist, runs the lambda and commits; an exception on the way rolls everything back. A
 * started video adds a row with zero seconds, and later watch time is added to the newest row of
 * that day.
 */
#include "storage/stats_store.h"

#include "storage/sqlite_db.h"
#include "utils/paths.h"

namespace stats {
namespace {

// Zero-padded year-month-day text sorts like the dates themselves, which the range query in
// get_recent_watch relies on.
QString iso(const QDate &d)
{
    return d.toString(Qt::ISODate);
}

// Every operation: its own connection, the tables made if missing, one transaction.
template <typename Fn>
auto with_db(Fn fn)
{
    SqliteDb db(stats_db_path());
    // Declared after db so that it is destroyed first and can still roll back on an open
    // connection. Queries take the write lock too.
    SqliteTransaction tx(db);
    db.exec("CREATE TABLE IF NOT EXISTS watch_log (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, "
            "seconds INTEGER DEFAULT 0, video_name TEXT)");
    db.exec("CREATE TABLE IF NOT EXISTS word_events (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, "
            "event TEXT, word TEXT)");
    // A void result cannot be held in a variable, hence two branches. In the other one the result
    // is computed before the commit, and a failed commit throws instead of returning it.
    if constexpr (std::is_void_v<decltype(fn(db))>) {
        fn(db);
        tx.commit();
    } else {
        auto result = fn(db);
        tx.commit();
        return result;
    }
}

qint64 scalar(SqliteDb &db, const char *sql, const QString &arg = QString())
{
    SqliteStatement st(db, sql);
    // A null arg means the SQL has no parameter; an empty but non-null string is still bound.
    if (!arg.isNull())
        st.bind(1, arg);
    return st.step() ? st.column_int(0) : 0;
}

void insert_event(const QString &event, const QString &word, const QDate &today)
{
    with_db([&](SqliteDb &db) {
        SqliteStatement st(db, "INSERT INTO word_events (date, event, word) VALUES (?, ?, ?)");
        st.bind(1, iso(today)).bind(2, event).bind(3, word);
        st.step();
    });
}

} // namespace

QString stats_db_path()
{
    return data_dir() + QStringLiteral("/stats.db");
}

void record_video_started(const QString &video_name, const QDate &today)
{
    with_db([&](SqliteDb &db) {
        SqliteStatement st(db, "INSERT INTO watch_log (date, seconds, video_name) VALUES (?, 0, ?)");
        st.bind(1, iso(today)).bind(2, video_name);
        st.step();
    });
}

void add_watch_seconds(int seconds, const QDate &today)
{
    with_db([&](SqliteDb &db) {
        // The highest id is the video started last that day: with rows 4 and 5 for today, 30
        // seconds go to row 5.
        SqliteStatement find(db, "SELECT id FROM watch_log WHERE date = ? ORDER BY id DESC LIMIT 1");
        find.bind(1, iso(today));
        if (find.step()) {
            SqliteStatement up(db, "UPDATE watch_log SET seconds = seconds + ? WHERE id = ?");
            up.bind(1, int64_t(seconds)).bind(2, find.column_int(0));
            up.step();
        } else {
            // No row for this date yet, for example when playback runs past midnight. The empty
            // name keeps the row out of get_unique_videos_count.
            SqliteStatement ins(db, "INSERT INTO watch_log (date, seconds, video_name) VALUES (?, ?, '')");
            ins.bind(1, iso(today)).bind(2, int64_t(seconds));
            ins.step();
        }
    });
}

void record_word_lookup(const QString &word, const QDate &today) { insert_event(QStringLiteral("lookup"), word, today); }
void record_word_added(const QString &word, const QDate &today) { insert_event(QStringLiteral("added"), word, today); }

qint64 get_total_watch_seconds()
{
    // SUM over no rows is NULL; COALESCE turns it into 0.
    return with_db([](SqliteDb &db) { return scalar(db, "SELECT COALESCE(SUM(seconds), 0) FROM watch_log"); });
}

qint64 get_today_watch_seconds(const QDate &today)
{
    return with_db([&](SqliteDb &db) {
        return scalar(db, "SELECT COALESCE(SUM(seconds), 0) FROM watch_log WHERE date = ?", iso(today));
    });
}

qint64 get_unique_videos_count()
{
    return with_db([](SqliteDb &db) {
        return scalar(db, "SELECT COUNT(DISTINCT video_name) FROM watch_log WHERE video_name IS NOT NULL AND video_name != ''");
    });
}

qint64 get_word_lookups_count()
{
    return with_db([](SqliteDb &db) { return scalar(db, "SELECT COUNT(*) FROM word_events WHERE event = 'lookup'"); });
}

QList<DayWatch> get_recent_watch(int days, const QDate &today)
{
    return with_db([&](SqliteDb &db) {
        QList<DayWatch> out;
        SqliteStatement st(db, "SELECT date, SUM(seconds) FROM watch_log WHERE date >= ? AND date <= ? "
                               "GROUP BY date ORDER BY date ASC");
        // Both ends are included: 7 days ending on 10 June start on 4 June. Days without rows are
        // absent, so the list can be shorter than `days`.
        st.bind(1, iso(today.addDays(-(days - 1)))).bind(2, iso(today));
        while (st.step())
            out.append({st.column_text(0), st.column_int(1)});
        return out;
    });
}

} // namespace stats
