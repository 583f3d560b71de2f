/*
 * Wraps the SQLite C API in objects that own a connection, a prepared statement and an open
 * transaction, and release it when they go out of scope. Failures to open, execute, prepare, bind
 * or step become AppError. Statements and transactions keep a reference to their SqliteDb, so they
 * must be destroyed before it.
 */
#include "storage/sqlite_db.h"

#include "utils/app_error.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// Reads the connection's latest error, so call it before anything else uses that connection.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw AppError(QStringLiteral("数据库错误（%1）：%2")
                       .arg(QString::fromUtf8(what), QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory")));
}

} // namespace

SqliteDb::SqliteDb(const QString &path)
{
    // NOMUTEX turns off SQLite's per-connection locking: two threads must not use one SqliteDb at
    // the same time.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open can still leave a handle, and the destructor does not run when a constructor
    // throws, so it is closed here. The message is copied first because it belongs to the handle.
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw AppError(QStringLiteral("无法打开数据库：%1").arg(message));
    }
    // Another connection (the GUI and corvane-cli) may hold the write lock briefly.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDb::~SqliteDb()
{
    sqlite3_close_v2(db_);
}

void SqliteDb::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocated this text; copy it before freeing it.
        const QString message = QString::fromUtf8(error ? error : "unknown");
        sqlite3_free(error);
        throw AppError(QStringLiteral("数据库错误：%1").arg(message));
    }
}

int64_t SqliteDb::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
int SqliteDb::changes() const { return sqlite3_changes(db_); }
// Autocommit is off exactly while a transaction is open.
bool SqliteDb::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int SqliteDb::user_version()
{
    SqliteStatement st(*this, "PRAGMA user_version");
    return st.step() ? int(st.column_int(0)) : 0;
}

void SqliteDb::set_user_version(int version)
{
    // A pragma takes no bound parameters; the value is an int, never outside text.
    exec(QByteArray("PRAGMA user_version = ").append(QByteArray::number(version)).constData());
}

SqliteStatement::SqliteStatement(SqliteDb &db, const char *sql) : db_(db)
{
    // Only the first statement in sql is compiled.
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
        fail(db.handle(), "prepare");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns.
    // Parameters count from 1, columns from 0.
    const QByteArray utf8 = value.toUtf8();
    if (sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

SqliteStatement &SqliteStatement::bind_null(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Includes SQLITE_BUSY, when the lock is still held after the busy timeout.
    fail(db_.handle(), "step");
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values; once cleared, parameters read as NULL until bound
    // again.
    sqlite3_clear_bindings(stmt_);
}

int64_t SqliteStatement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double SqliteStatement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
bool SqliteStatement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

QString SqliteStatement::column_text(int col) const
{
    // Fetch the text before its byte count: the fetch may convert the value and so change its
    // length. SQL NULL gives a null QString.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt_, col)) : QString();
}

SqliteTransaction::SqliteTransaction(SqliteDb &db) : db_(db)
{
    // Takes the write lock at once, so waiting for another writer happens here and not halfway
    // through the work.
    db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (!done_) {
        try {
            // ROLLBACK fails if SQLite has already ended the transaction; the error is swallowed
            // because a destructor must not throw.
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void SqliteTransaction::commit()
{
    db_.exec("COMMIT");
    // Set only after COMMIT succeeds, so a failed commit is still rolled back by the destructor.
    done_ = true;
}
