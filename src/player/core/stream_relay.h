#pragma once

#include "player/core/link_resolver.h"
#include "utils/http_client.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

// The loopback stream relay. The player cannot fetch most network streams itself: they must go
// through a proxy, with the site's headers and the learner's cookies, in small byte ranges, and
// their addresses die without warning. The relay serves each registered stream under a local
// address that never changes, fetches it upstream over exactly the route that resolved it in
// chunks of at most 1 MiB, answers byte ranges so seeking works, and re-resolves the page and
// swaps in fresh addresses when the upstream refuses (403) or drops.
//
// It listens on 127.0.0.1 only, every path carries a random per-process secret (a fixed path
// would let any local process or web page pull the learner's streams with their cookies), a
// request naming any other Host is refused, and a bounded pool of threads serves requests.

struct RelayRoute {
    QString target;
    HttpHeaders headers;
    std::optional<QString> proxy; // "host:port"; nothing = direct
};

// What the relay needs from the rest of the program; tests replace each piece.
struct RelayHooks {
    std::function<std::optional<QString>()> page_url;                           // the resolved page
    std::function<std::optional<ResolveSnapshot>(const QString &page)> refresh; // re-resolve it
    std::function<double()> now;       // monotonic seconds (cool-down, storm window)
    std::function<void(int ms)> sleep; // pause between tries of one chunk
};

class StreamRelay {
public:
    static constexpr qint64 CHUNK_BYTES = 1048576;
    static constexpr double STORM_WINDOW_S = 15.0;
    static constexpr double FAILURE_COOL_DOWN_S = 10.0;
    static constexpr int WORKERS = 16;            // requests served at the same time
    static constexpr int KEEP_ALIVE_REQUESTS = 1; // answered on one connection before it closes

    // Binds 127.0.0.1 on a free port and serves on a thread of its own. Missing hooks get the
    // program's own (the link resolver, the steady clock, a real sleep). Throws AppError when
    // the port cannot be opened.
    explicit StreamRelay(RelayHooks hooks = {}, int max_concurrent_requests = WORKERS);
    ~StreamRelay();
    StreamRelay(const StreamRelay &) = delete;
    StreamRelay &operator=(const StreamRelay &) = delete;

    // The process-wide relay, started on first use and kept until the process ends.
    static StreamRelay &instance();

    // Registers (or replaces) the stream under `token` ("video", "audio", "asr"; empty means
    // "stream") and returns its local address. When the resolver's page differs from the one
    // the routes belong to, every route of the previous video is dropped first.
    QString relay_url(const QString &target, const HttpHeaders &headers, const std::optional<QString> &proxy,
                      const QString &token = {});

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/<secret>"; a token's address is this plus "/<token>".
    QString base_url() const;

    std::optional<RelayRoute> route(const QString &token) const;
    // The page the current routes belong to (nothing for a direct link).
    std::optional<QString> page_stamp() const;
    quint64 generation() const { return generation_.load(); }

    // Heals dead stream addresses by re-resolving the page (serialised; see the .cpp).
    bool _refresh_from_page(std::optional<quint64> noted_generation);

    // For the request threads: the pause between tries, the debug switch
    // (STREAM_RELAY_DEBUG=1) and the flag that ends every copy when the relay shuts down.
    void pause_ms(int ms) const { hooks_.sleep(ms); }
    bool debug() const { return debug_; }
    const std::atomic<bool> &stopping() const { return stopping_; }

private:
    void set_route(const QString &token, const RelayRoute &route);
    void remove_route(const QString &token);
    double now() const { return hooks_.now(); }

    RelayHooks hooks_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    QString secret_;
    bool debug_ = false;
    std::atomic<bool> stopping_{false};

    mutable std::mutex state_mutex_; // routes and page stamp
    QHash<QString, RelayRoute> routes_;
    std::optional<QString> page_stamp_;

    std::mutex refresh_mutex_; // held across a whole re-resolution
    std::atomic<quint64> generation_{0};
    // Times of the last successful and failed re-resolution; "never" is far in the past.
    std::atomic<double> last_refresh_ok_;
    std::atomic<double> last_refresh_failed_;
};

// The process-wide relay's registration (starts it on first use).
QString relay_url(const QString &target, const HttpHeaders &headers, const std::optional<QString> &proxy,
                  const QString &token = {});

// The audio live subtitles listen to (a relay address or a direct link), set by each play;
// nothing for a local file or before the first network video.
void set_asr_source(const std::optional<QString> &source);
std::optional<QString> get_asr_source();
