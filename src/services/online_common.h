#pragma once

// Small pieces every online client shares (dictionaries, translation, speech, recognition,
// pronunciation, AI): encoding values into addresses, reading credentials, and turning answers
// into safe message text.

#include "storage/settings.h"
#include "utils/http_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

using QueryItems = QList<QPair<QString, QString>>;

// Every byte except the unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX of its UTF-8 form,
// so "+", ",", ":", "/", "=" and blanks can never change what a signed value means.
QByteArray percent_encode(const QString &value);

// Form encoding (application/x-www-form-urlencoded): as percent_encode, blanks as "+".
QByteArray form_encode(const QString &value);

// "k1=v1&k2=v2" in the given order; form encoding when `form`, else percent encoding.
QByteArray encode_query(const QueryItems &items, bool form = false);

// A word as exactly one path segment: "/" and "?" are encoded, and a segment of only dots
// (which a client or server would resolve as "this folder" or "up one") is encoded too.
QByteArray path_segment(const QString &word);

// A setting trimmed of white space; empty when missing.
QString trimmed_setting(const Settings &settings, const char *key);

// For a service whose credentials are missing: the service's own message, or, when one of
// `keys` is stored but could not be decrypted by the last load_settings, the message that
// tells the learner to enter it again.
[[noreturn]] void throw_missing_credentials(const QString &missing, std::initializer_list<const char *> keys);

// The first line of a multi-line result, trimmed; empty when there is none.
QString first_line(const QString &text);

// A JSON document, or nothing when the bytes are not JSON.
std::optional<nlohmann::ordered_json> parse_json(const QByteArray &body);

// The string at key, or empty when missing or not a string.
QString json_text(const nlohmann::ordered_json &object, const char *key);

// The value as text: a string as it is, null as empty, anything else as compact JSON.
QString json_as_text(const nlohmann::ordered_json &value);

// A short name for the kind of transport failure ("连接超时", "TLS 错误"…), for messages that
// must not carry more than that.
QString transport_kind_name(HttpError::Kind kind);

// A server's answer shown inside an error message: at most 200 characters, with addresses,
// key or signature values and the given secrets masked (services and proxies may echo the
// request they got).
QString response_excerpt(const QByteArray &body, const QStringList &secrets = {});

// Text a service said, as it may stand in a message: masked as by mask_secrets, at most 200
// characters; otherwise unchanged.
QString masked_excerpt(const QString &text, const QStringList &secrets = {});

// The one way secrets leave a message or a log line: each given secret (longest first, so a
// secret containing another goes whole), every credential the settings hold, and the values of
// key, token and signature parameters ("api_key=…", "sign=…") become "***". Empty secrets are
// ignored; nothing else changes.
QString mask_secrets(const QString &text, const QStringList &secrets = {});
