#pragma once

#include "player/core/stream_relay.h"

#include <QString>

#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// One GET or HEAD on a relay address: the route looked up, the client's range read, the first
// upstream chunk opened (healing a refused address by re-resolving the page), the headers
// answered, and the body copied chunk by chunk as it arrives.
class RelayRequest {
public:
    RelayRequest(StreamRelay &relay, const httplib::Request &req, httplib::Response &res);
    void serve(const QString &secret);

    // The client's Range header: "bytes=start-[end]", or "bytes=-N" for the last N bytes;
    // anything else (no header, several ranges) is the whole resource from 0.
    struct ClientRange {
        bool present = false; // a Range header was sent at all
        qint64 start = 0;
        std::optional<qint64> end;
        std::optional<qint64> suffix; // "bytes=-N": the last N bytes
    };
    static ClientRange parse_range(const QString &header);
    // The total of "bytes a-b/total", with the first byte a.
    static std::optional<std::pair<qint64, qint64>> parse_content_range(const QByteArray &header);

private:
    void debug(const QString &line) const;

    StreamRelay &relay_;
    const httplib::Request &req_;
    httplib::Response &res_;
    QString token_;
};
