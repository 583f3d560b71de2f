#include "player/core/stream_relay.h"

#include "player/core/relay_request.h"
#include "utils/app_error.h"
#include "utils/loopback_listen.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <httplib.h>

#include <chrono>

namespace {

constexpr double NEVER = -1e300;

bool valid_token(const QString &token)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]{1,32}$"));
    return re.match(token).hasMatch();
}

QString random_secret()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

} // namespace

StreamRelay::StreamRelay(RelayHooks hooks, int max_concurrent_requests)
    : hooks_(std::move(hooks)), last_refresh_ok_(NEVER), last_refresh_failed_(NEVER)
{
    if (!hooks_.page_url)
        hooks_.page_url = [] { return get_last_page_url(); };
    if (!hooks_.refresh)
        hooks_.refresh = [](const QString &page) { return refresh_resolve(page); };
    if (!hooks_.now)
        hooks_.now = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
    if (!hooks_.sleep)
        hooks_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    debug_ = qgetenv("STREAM_RELAY_DEBUG") == "1";
    secret_ = random_secret();

    server_ = std::make_unique<httplib::Server>();
    const size_t threads = size_t(std::max(2, max_concurrent_requests));
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A worker stays with its connection while the connection waits for its next request, and
    // queued connections wait for a worker: quiet kept-alive readers (players with a full
    // buffer) would keep new requests waiting for seconds. So every connection is closed after
    // its answer (reconnecting on loopback costs next to nothing beside fetching a chunk). The
    // wait for a connection's first request is the same setting as the wait between requests:
    // a second lets a request that arrives late on a busy machine still be read (with no wait
    // at all, a connection whose request came a few milliseconds after the accept was dropped),
    // and a client that connects and says nothing gives its worker back after that second.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(30, 0);
    server_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // A page in the learner's browser can reach 127.0.0.1 under a name of its own (DNS
        // rebinding); only our own address is served.
        const QString host = QString::fromStdString(req.get_header_value("Host")).toLower();
        const QString port = QString::number(port_);
        if (host == QStringLiteral("127.0.0.1:") + port || host == QStringLiteral("localhost:") + port)
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
    server_->Get(R"(/([^/]+)/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
        RelayRequest(*this, req, res).serve(secret_);
    });

    // Players connect in bursts (starting together, reconnecting after a few requests).
    port_ = bind_loopback(*server_);
    if (port_ <= 0)
        throw AppError(QStringLiteral("本地视频转发服务启动失败"));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 400 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

StreamRelay::~StreamRelay()
{
    stopping_ = true;
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

StreamRelay &StreamRelay::instance()
{
    // Never destroyed: request threads may still be copying when the process ends, and the
    // server must not be torn down under them.
    static StreamRelay *relay = new StreamRelay();
    return *relay;
}

QString StreamRelay::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(secret_);
}

QString StreamRelay::relay_url(const QString &target, const HttpHeaders &headers,
                               const std::optional<QString> &proxy, const QString &token)
{
    const QString name = valid_token(token) ? token : QStringLiteral("stream");
    const std::optional<QString> page = hooks_.page_url();
    {
        std::lock_guard lock(state_mutex_);
        if (page != page_stamp_) {
            // A new video: the previous one's routes die with it, and its failure cool-down
            // must not hold back the new video's first healing.
            page_stamp_ = page;
            last_refresh_ok_ = NEVER;
            last_refresh_failed_ = NEVER;
            routes_.clear();
        }
        routes_.insert(name, RelayRoute{target, headers, proxy});
    }
    return base_url() + QLatin1Char('/') + name;
}

void StreamRelay::set_route(const QString &token, const RelayRoute &route)
{
    std::lock_guard lock(state_mutex_);
    routes_.insert(token, route);
}

void StreamRelay::remove_route(const QString &token)
{
    std::lock_guard lock(state_mutex_);
    routes_.remove(token);
}

std::optional<RelayRoute> StreamRelay::route(const QString &token) const
{
    std::lock_guard lock(state_mutex_);
    const auto it = routes_.constFind(token);
    if (it == routes_.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> StreamRelay::page_stamp() const
{
    std::lock_guard lock(state_mutex_);
    return page_stamp_;
}

// Runs under the refresh lock, so the streams that fail together (video, audio, the audio
// for live subtitles) line up behind one re-resolution instead of each starting its own.
// The generation, not the clock, decides on later retries: a request cannot tell by time
// whether the last refresh was its own previous retry or another request's refresh after
// its failure, and a time rule would take a needed re-resolution for a storm.
bool StreamRelay::_refresh_from_page(std::optional<quint64> noted_generation)
{
    std::lock_guard lock(refresh_mutex_);
    if (noted_generation && *noted_generation != generation_.load())
        return true; // another request refreshed since this one's failed attempt
    const double t = now();
    if (!noted_generation && t - last_refresh_ok_.load() < STORM_WINDOW_S)
        return true; // several streams failing at once are healed by one re-resolution
    if (t - last_refresh_failed_.load() < FAILURE_COOL_DOWN_S)
        return false;
    const std::optional<QString> page = page_stamp();
    if (!page)
        return false; // a direct link has no page to resolve again
    std::optional<ResolveSnapshot> fresh;
    try {
        fresh = hooks_.refresh(*page);
    } catch (...) {
        if (page_stamp() == page)
            last_refresh_failed_ = now();
        return false;
    }
    if (!fresh || page_stamp() != page)
        return false;
    const ResolveSnapshot &s = *fresh;
    set_route(QStringLiteral("video"), {s.video_url, s.headers, s.used_proxy});
    if (!s.audio_url.isEmpty())
        set_route(QStringLiteral("audio"), {s.audio_url, s.audio_headers, s.used_proxy});
    else
        remove_route(QStringLiteral("audio"));
    if (!s.asr_url.isEmpty())
        set_route(QStringLiteral("asr"), {s.asr_url, s.asr_headers, s.used_proxy});
    else
        remove_route(QStringLiteral("asr"));
    ++generation_;
    last_refresh_ok_ = now();
    return true;
}

QString relay_url(const QString &target, const HttpHeaders &headers, const std::optional<QString> &proxy,
                  const QString &token)
{
    return StreamRelay::instance().relay_url(target, headers, proxy, token);
}

namespace {
std::mutex g_asr_mutex;
std::optional<QString> g_asr_source;
} // namespace

void set_asr_source(const std::optional<QString> &source)
{
    std::lock_guard lock(g_asr_mutex);
    g_asr_source = source;
}

std::optional<QString> get_asr_source()
{
    std::lock_guard lock(g_asr_mutex);
    return g_asr_source;
}
