#pragma once

// What both online evaluation clients share: wording failures so that no signed address (its
// query carries the signature) reaches a message or a log line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace eval_common {

// The text with the query (and fragment) of every address cut off, key and signature values
// and the given secrets masked.
QString scrub(const QString &text, const QStringList &secrets = {});

} // namespace eval_common
