#pragma once

class SqliteDb;

// The shape of vocab.db and the repairs of books written by earlier versions. Internal to the
// vocabulary store: both run inside the caller's open transaction.
namespace vocab {

// Tables and indexes, missing columns, the pre-ladder repair and the one-time letter-case merge;
// skipped when the file's user_version says this version already did all of it.
void run_schema_step(SqliteDb &db);

// Merges rows whose words differ only in letter case (or are exact duplicates) into one.
void _dedupe_by_case(SqliteDb &db);

} // namespace vocab
