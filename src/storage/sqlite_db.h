#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// One short connection per operation, bound parameters only. Failures throw AppError with
// the SQLite message (never the SQL text with values in it).
class SqliteDb {
public:
    explicit SqliteDb(const QString &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const char *sql);
    sqlite3 *handle() const { return db_; }
    int64_t last_insert_id() const;
    int changes() const;
    // False once SQLite has rolled an open transaction back on its own (a full disk, an I/O
    // error): statements run after that would each commit alone.
    bool in_transaction() const;
    // PRAGMA user_version: the shape a store last gave the file (0 in a file no store versioned).
    int user_version();
    void set_user_version(int version);

private:
    sqlite3 *db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb &db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    SqliteStatement &bind(int index, const QString &value);
    SqliteStatement &bind(int index, int64_t value);
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bind_null(int index);
    // True while a row is available.
    bool step();
    void reset();
    int64_t column_int(int col) const;
    double column_double(int col) const;
    QString column_text(int col) const;
    bool column_is_null(int col) const;

private:
    SqliteDb &db_;
    sqlite3_stmt *stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when the scope is left by an exception.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDb &db);
    ~SqliteTransaction();
    void commit();

private:
    SqliteDb &db_;
    bool done_ = false;
};
