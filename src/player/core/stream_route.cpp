#include "player/core/stream_route.h"

#include "utils/paths.h"

#include <QFileInfo>

QString cookies_file_path()
{
    return data_dir() + QStringLiteral("/cookies.txt");
}

HttpRequest stream_request(const QString &url, const HttpHeaders &headers,
                           const std::optional<QString> &proxy)
{
    HttpRequest r;
    r.url = url;
    r.headers = headers;
    r.connect_timeout_ms = STREAM_SOCKET_TIMEOUT_MS;
    r.read_timeout_ms = STREAM_SOCKET_TIMEOUT_MS;
    if (proxy && !proxy->isEmpty()) {
        r.proxy_mode = ProxyMode::Explicit;
        r.proxy = QStringLiteral("http://") + *proxy;
    } else {
        r.proxy_mode = ProxyMode::None;
    }
    // Read at the moment of the request, so a file exported while the program runs counts.
    const QString cookies = cookies_file_path();
    if (QFileInfo(cookies).isFile())
        r.cookie_file = cookies;
    return r;
}
