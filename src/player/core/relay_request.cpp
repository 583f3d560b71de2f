#include "player/core/relay_request.h"

#include "player/core/stream_route.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>

#include <httplib.h>

#include <limits>

namespace {

struct Opened {
    std::unique_ptr<HttpStream> stream;
    int http_status = 0; // a definitive 4xx/5xx answer
    QString error;
};

using ClientRange = RelayRequest::ClientRange;

// Starts past this are refused before anything is added to them: no resource reaches that far,
// and the bound of their first chunk would not fit in 64 bits.
constexpr qint64 LARGEST_START = std::numeric_limits<qint64>::max() - StreamRelay::CHUNK_BYTES;

// The upstream request for one chunk of `want`: from its start to at most one chunk further (or
// its end), or, for a suffix, its last bytes but never more than one chunk of them.
HttpRequest chunk_request(const RelayRoute &route, const ClientRange &want)
{
    HttpRequest r = stream_request(route.target, route.headers, route.proxy);
    if (want.suffix) {
        const qint64 n = std::min(*want.suffix, StreamRelay::CHUNK_BYTES);
        r.headers.append({"Range", "bytes=-" + QByteArray::number(n)});
        return r;
    }
    qint64 stop = want.start + StreamRelay::CHUNK_BYTES - 1;
    if (want.end && *want.end < stop)
        stop = *want.end;
    r.range = QPair<qint64, qint64>(want.start, stop);
    return r;
}

// One bounded upstream request: the CDN refuses open-ended and large ranges, and resuming
// after a broken read is the same operation from a new start.
Opened open_chunk(StreamRelay &relay, HttpSession &session, const RelayRoute &route, const ClientRange &want,
                  int tries, const std::atomic<bool> &stopping)
{
    Opened result;
    for (int i = 0; i < tries && !stopping.load(); ++i) {
        const HttpRequest r = chunk_request(route, want);
        try {
            auto stream = std::make_unique<HttpStream>(r, &session);
            if (stream->status() >= 400) {
                // Only the caller can tell whether healing helps; retrying the same address
                // would get the same answer.
                result.http_status = stream->status();
                result.error = http_status_message(stream->status());
                return result;
            }
            stream->set_cancel_flag(&stopping);
            result.stream = std::move(stream);
            return result;
        } catch (const HttpError &e) {
            result.error = e.message();
        }
        if (i + 1 < tries)
            relay.pause_ms(300);
    }
    return result;
}

// Everything the body copy needs after the handler has returned.
struct BodyCopy {
    StreamRelay *relay = nullptr;
    QString token;
    std::optional<QString> page; // the video this answer belongs to
    RelayRoute route;
    std::shared_ptr<HttpSession> session; // declared before the stream: it must outlive it
    std::unique_ptr<HttpStream> upstream;
    bool chunked = false;
    qint64 pos = 0;               // next byte of the resource to send
    qint64 last = -1;             // chunked: last byte to send
    qint64 total = 0;             // chunked: size of the resource
    std::optional<qint64> length; // pass-through: the upstream's Content-Length
    qint64 written = 0;

    qint64 room() const
    {
        if (chunked)
            return last - pos + 1;
        if (length)
            return *length - written;
        return std::numeric_limits<qint64>::max();
    }

    // Copies until the range is complete. False when the answer must end early (the client
    // is gone, or the upstream could not be resumed): the client then asks again.
    bool copy(httplib::DataSink &sink)
    {
        // Straight from the upstream's receive buffer into the client's socket.
        const HttpStream::Sink to_client = [&sink](const char *data, size_t n) {
            return sink.write(data, n);
        };
        int empty_chunks = 0;
        qint64 since_open = 0;
        for (;;) {
            if (relay->stopping().load())
                return false;
            const qint64 want = room();
            if (want <= 0)
                return true;
            qint64 n = 0;
            try {
                n = upstream->read_into(to_client, want);
            } catch (const HttpError &) {
                n = 0; // a broken read: resumed below from the current position
            }
            if (n < 0)
                return false; // the client is gone
            if (n > 0) {
                pos += n;
                written += n;
                since_open += n;
                continue;
            }
            if (!chunked)
                return !length || written == *length;
            if (since_open == 0) {
                if (++empty_chunks >= 3)
                    return false;
            } else {
                empty_chunks = 0;
            }
            upstream.reset();
            // Another request may have healed the route meanwhile; its address is the live one.
            // A route registered for another video is never followed.
            if (relay->page_stamp() == page)
                if (auto current = relay->route(token))
                    route = *current;
            Opened next =
                open_chunk(*relay, *session, route, ClientRange{true, pos, last, {}}, 2, relay->stopping());
            if (!next.stream || next.stream->status() != 206)
                return false;
            const auto range = RelayRequest::parse_content_range(next.stream->header("Content-Range"));
            if (!range || range->first != pos)
                return false; // bytes from elsewhere in the file must never be spliced in
            upstream = std::move(next.stream);
            since_open = 0;
        }
    }
};

QString shown_target(const QString &target)
{
    // Signed query strings stay out of the log.
    const qsizetype query = target.indexOf(QLatin1Char('?'));
    return redact_secrets((query < 0 ? target : target.left(query)).left(70));
}

// Constant-time comparison: the secret is all that stands between a local process and the
// learner's streams.
bool secret_matches(const QString &given, const QString &secret)
{
    const QByteArray a = given.toLatin1(), b = secret.toLatin1();
    int diff = a.size() ^ b.size();
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

// A suffix becomes an ordinary range once the upstream has told the total: the last N bytes
// start at total - N, or at 0 when N covers the whole resource. Only one chunk of the suffix
// was asked for, so a longer one is opened again from its real start. Returns the status to
// answer with when that fails, else 0.
int settle_suffix(BodyCopy &body, ClientRange &range)
{
    const auto content_range = RelayRequest::parse_content_range(body.upstream->header("Content-Range"));
    if (body.upstream->status() != 206 || !content_range)
        return 0; // the upstream ignored the range: its answer is passed on as it is
    range.start = std::max<qint64>(0, content_range->second - *range.suffix);
    range.suffix.reset();
    if (content_range->first == range.start)
        return 0;
    body.upstream.reset();
    Opened again = open_chunk(*body.relay, *body.session, body.route, range, 2, body.relay->stopping());
    if (!again.stream)
        return again.http_status ? again.http_status : 502;
    body.upstream = std::move(again.stream);
    return 0;
}

// The answer's status and headers, and the provider that copies its body.
void answer(httplib::Response &res, const std::shared_ptr<BodyCopy> &body, const ClientRange &range,
            bool head)
{
    HttpStream &up = *body->upstream;
    const auto content_range = RelayRequest::parse_content_range(up.header("Content-Range"));
    // Chunked mode needs a 206 that starts where the client asked; anything else is passed on
    // as the upstream sent it.
    body->chunked = up.status() == 206 && content_range && content_range->first == range.start;
    const QByteArray content_type = up.header("Content-Type");
    const std::string type = content_type.isEmpty() ? "application/octet-stream" : content_type.toStdString();
    qint64 answer_length = -1;
    if (body->chunked) {
        const qint64 total = content_range->second;
        body->total = total;
        body->pos = range.start;
        body->last = range.end ? std::min(*range.end, total - 1) : total - 1;
        if (body->pos > body->last) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(total));
            return;
        }
        res.status = range.present ? 206 : 200;
        if (range.present)
            res.set_header(
                "Content-Range",
                QStringLiteral("bytes %1-%2/%3").arg(body->pos).arg(body->last).arg(total).toStdString());
        res.set_header("Accept-Ranges", "bytes");
        answer_length = body->last - body->pos + 1;
    } else {
        res.status = up.status() ? up.status() : 200;
        for (const char *name : {"Content-Range", "Accept-Ranges"}) {
            const QByteArray value = up.header(name);
            if (!value.isEmpty())
                res.set_header(name, value.toStdString());
        }
        bool ok = false;
        const qint64 length = up.header("Content-Length").toLongLong(&ok);
        if (ok && length >= 0) {
            body->length = length;
            answer_length = length;
        }
    }

    if (answer_length >= 0) {
        if (answer_length == 0 || head) {
            // The server writes Content-Length from the provider's length and never calls the
            // provider for HEAD.
            res.set_content_provider(size_t(answer_length), type,
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
            if (answer_length == 0)
                res.set_header("Content-Length", "0");
            return;
        }
        res.set_content_provider(
            size_t(answer_length), type,
            [body](size_t, size_t, httplib::DataSink &sink) { return body->copy(sink); });
    } else {
        if (head) {
            res.set_header("Content-Type", type);
            return;
        }
        res.set_chunked_content_provider(type, [body](size_t, httplib::DataSink &sink) {
            const bool complete = body->copy(sink);
            if (complete)
                sink.done();
            return complete;
        });
    }
}

} // namespace

RelayRequest::RelayRequest(StreamRelay &relay, const httplib::Request &req, httplib::Response &res)
    : relay_(relay), req_(req), res_(res)
{
}

RelayRequest::ClientRange RelayRequest::parse_range(const QString &header)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes=(\\d*)-(\\d*)\\s*$"));
    ClientRange r;
    r.present = !header.isNull();
    const QRegularExpressionMatch m = re.match(header);
    if (!m.hasMatch())
        return r;
    bool ok = false;
    if (m.captured(1).isEmpty()) {
        const qint64 n = m.captured(2).toLongLong(&ok);
        if (ok)
            r.suffix = n;
        return r;
    }
    const qint64 start = m.captured(1).toLongLong(&ok);
    if (!ok)
        return r;
    if (!m.captured(2).isEmpty()) {
        bool end_ok = false;
        const qint64 end = m.captured(2).toLongLong(&end_ok);
        if (!end_ok)
            return r;
        r.end = end;
    }
    r.start = start;
    return r;
}

std::optional<std::pair<qint64, qint64>> RelayRequest::parse_content_range(const QByteArray &header)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+)\\s*$"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(header));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok_first = false, ok_total = false;
    const qint64 first = m.captured(1).toLongLong(&ok_first);
    const qint64 total = m.captured(2).toLongLong(&ok_total);
    if (!ok_first || !ok_total)
        return std::nullopt;
    return std::make_pair(first, total);
}

void RelayRequest::debug(const QString &line) const
{
    if (relay_.debug())
        log_info(line);
}

void RelayRequest::serve(const QString &secret)
{
    token_ = QString::fromStdString(req_.matches[2].str());
    if (!secret_matches(QString::fromStdString(req_.matches[1].str()), secret)) {
        res_.status = 404;
        return;
    }
    // Ranges are answered here, against the upstream's total; the server must not cut the
    // answer a second time.
    const_cast<httplib::Request &>(req_).ranges.clear();

    std::optional<RelayRoute> route = relay_.route(token_);
    if (!route) {
        res_.status = 404;
        return;
    }
    const QString path = QLatin1Char('/') + token_;
    const QString range_header =
        req_.has_header("Range") ? QString::fromStdString(req_.get_header_value("Range")) : QString();
    ClientRange range = parse_range(range_header);
    // Redacting the address costs more than the rest of the request: only when it is logged.
    if (relay_.debug())
        debug(QStringLiteral("[relay] %1 %2 Range=%3 -> %4")
                  .arg(QString::fromStdString(req_.method), path,
                       range.present ? range_header : QStringLiteral("-"), shown_target(route->target)));
    if ((range.end && *range.end < range.start) || range.suffix == 0 || range.start > LARGEST_START) {
        res_.status = 416;
        return;
    }

    auto body = std::make_shared<BodyCopy>();
    body->relay = &relay_;
    body->token = token_;
    body->page = relay_.page_stamp();
    body->session = std::make_shared<HttpSession>();

    // The first chunk, healing at most twice: three opening attempts in all.
    Opened opened;
    int retry = 0;
    for (;;) {
        const quint64 generation = relay_.generation();
        opened = open_chunk(relay_, *body->session, *route, range, retry == 0 ? 3 : 2, relay_.stopping());
        if (opened.stream)
            break;
        // A 403 means the address is no longer valid for us; transport failures also lead on.
        if ((opened.http_status && opened.http_status != 403) || retry >= 2)
            break;
        debug(QStringLiteral("[relay] 上游失败，重新解析 %1 再试（第 %2 轮）").arg(path).arg(retry + 1));
        if (!relay_._refresh_from_page(retry == 0 ? std::nullopt : std::optional<quint64>(generation)))
            break;
        route = relay_.route(token_);
        if (!route)
            break;
        ++retry;
    }
    if (!opened.stream) {
        debug(QStringLiteral("[relay] 上游失败 %1: %2")
                  .arg(path, opened.http_status ? opened.error : QStringLiteral("重试后仍失败")));
        res_.status = opened.http_status ? opened.http_status : 502;
        return;
    }
    body->route = *route;
    body->upstream = std::move(opened.stream);
    if (range.suffix)
        if (const int failed = settle_suffix(*body, range)) {
            res_.status = failed;
            return;
        }
    answer(res_, body, range, req_.method == "HEAD");
}
