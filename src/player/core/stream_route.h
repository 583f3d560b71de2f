#pragma once

#include "utils/http_client.h"

#include <QString>

#include <optional>

// How every request for a video's streams goes out: over exactly the route that resolved the
// address (direct, or through the HTTP proxy "host:port"), with the site's headers and the
// learner's cookies file. The direct route never follows a system or environment proxy, or
// the stream would leave by a different exit than the one its address is bound to.

inline constexpr int STREAM_SOCKET_TIMEOUT_MS = 20000;

// ~/CorvaneDesktop/cookies.txt (Netscape format, exported by the learner from a browser).
QString cookies_file_path();

HttpRequest stream_request(const QString &url, const HttpHeaders &headers,
                           const std::optional<QString> &proxy);
