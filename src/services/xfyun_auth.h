#pragma once

// iFlytek WebAPI request signing: the signature travels in the query of the address, so the
// address itself is a secret and never goes into a message or a log line. Used by the
// translation engine (POST over https) and by the speech services (GET for a WebSocket
// handshake over wss).

#include <QDateTime>
#include <QString>

namespace xfyun_auth {

// "Mon, 14 Dec 2026 09:00:00 GMT", English names whatever the locale.
QString rfc1123_date(const QDateTime &moment);

// scheme://host{path}?authorization=…&date=…&host=… for a request with the given method
// (GET, POST) made at `moment` (UTC). `host` is what the request's Host header will say.
QString generate_url(const QString &method, const QString &scheme, const QString &host, const QString &path,
                     const QString &api_key, const QString &api_secret, const QDateTime &moment);

} // namespace xfyun_auth
