#pragma once

#include "storage/vocab_store.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The vocabulary book as a CSV file that spreadsheets and flash-card programs import.
namespace vocab {

// UTF-8 with a byte-order mark (without it spreadsheet programs guess a legacy code page and
// garble the Chinese), a header row, CRLF line ends, every cell quoted so commas, quotes and
// line breaks inside a definition stay in their cell. A cell that starts with = + - @ or a
// tab or carriage return gets a leading apostrophe, so a spreadsheet shows it as text instead
// of running it as a formula.
QByteArray csv_from_items(const QList<VocabItem> &items);

// Writes every word of the book, newest change first, replacing the file in one step.
// Returns the number of words written.
qsizetype export_csv(const QString &path);

} // namespace vocab
