#pragma once

#include <QString>
#include <QStringList>

// Turning the extractor's raw failures into the one message that tells the learner what to do.
// Behind a blocking network the direct attempt usually fails first with mere network noise and
// only the proxied attempt reaches the site's real answer, so that answer is the one shown.

// Whether the text reads like a network failure (time-out, reset, refused, TLS, proxy…).
bool is_transport_error(const QString &text);

// The most informative of the collected errors (empty when none was collected).
QString _pick_error(const QStringList &errors);

// The user-facing message for an error text; `cookies_file` fills the advice.
QString _user_message(const QString &error, const QString &cookies_file);

// Raised when YouTube could not be reached directly and no proxy was found.
QString youtube_no_proxy_message();
