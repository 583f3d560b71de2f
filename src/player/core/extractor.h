#pragma once

#include "utils/app_error.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

// The video-site extractor (the yt-dlp executable) asked for one page's information as JSON.
// The link is handed over only when it is an http(s) address, and only after "--", so no
// "link" can be read as an option; user configuration files are ignored; each run gets a
// private copy of the cookies file, because the extractor writes its cookie jar back.

struct ExtractorCall {
    QString link;
    QString format;               // format selector
    std::optional<QString> proxy; // "host:port"; nothing = the direct route
    QString player_client;        // YouTube player client; empty = the extractor's default
};

// A failed run. The text is the extractor's own error with credentials and signed query
// strings removed; it is what the resolver classifies and may show.
class ExtractorFailure : public AppError {
public:
    using AppError::AppError;
};

// The extractor executable is not installed (or CORVANE_YTDLP names nothing runnable).
class ExtractorMissing : public AppError {
public:
    using AppError::AppError;
};

// CORVANE_YTDLP when set, else "yt-dlp" from PATH.
QString extractor_program();
bool extractor_available();


// The argument list of one run (cookie_copy empty: no cookies).
QStringList extractor_args(const ExtractorCall &call, const QString &cookie_copy);

// Runs the extractor; returns the parsed information (never null). Throws ExtractorFailure or
// ExtractorMissing.
nlohmann::ordered_json run_extractor(const ExtractorCall &call);

// Extractor error text made fit to show and log: credentials in addresses, signed query
// strings and key=value secrets masked.
QString _redact_extractor_error(const QString &text);

// How long one run may take before it is killed (tests shorten it); 0 restores the default.
void _set_extractor_timeout_ms(int ms);
