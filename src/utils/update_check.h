#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The answer to "is there a newer version?". Which fields mean something depends on status:
//   "available"     version, download_url, changelog (trimmed, may be empty), force
//   "latest"        version (the manifest's)
//   "unconfigured"  nothing: the manifest address is still a placeholder
//   "error"         message (the finished Chinese text)
struct UpdateResult {
    QString status;
    QString version;
    QString download_url;
    QString changelog;
    bool force = false;
    QString message;
};
Q_DECLARE_METATYPE(UpdateResult)

inline constexpr double UPDATE_TIMEOUT_S = 5.0;
// A manifest is a few hundred bytes; this much is read and the rest left unread.
inline constexpr qint64 UPDATE_MAX_BYTES = 65536;

// Where update.json is fetched from: the "update" endpoint over the base the build names.
QString UPDATE_JSON_URL();

// Hosts that mark the manifest address as not yet set up (a build setting).
QStringList update_placeholder_hosts();

// "V1.63", " v1.63 ", "1.63" -> {1, 63}; nothing for anything but digit groups joined by
// single points (a suffix such as "-beta" included).
std::optional<QList<qint64>> parse_version(const QString &text);

// True only when both parse and the remote one is greater, group by group.
bool is_newer(const QString &remote, const QString &current);

// Fetches the manifest and compares it with current_version (which also goes into the
// User-Agent). An empty url means UPDATE_JSON_URL(). Never throws: every failure is an
// "error" result.
UpdateResult check_update(const QString &current_version, const QString &url = {},
                          double timeout = UPDATE_TIMEOUT_S);

// Only http(s) with a host may reach the browser: the address hands out an executable.
// Blanks around it are allowed (the manifest is hand-written).
bool is_http_download_url(const QString &url);

// The result as the command-line tool prints it: status first, then the fields it has.
nlohmann::ordered_json update_result_json(const UpdateResult &result);
