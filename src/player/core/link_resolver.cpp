#include "player/core/link_resolver.h"

#include "player/core/caption_tracks.h"
#include "player/core/extractor.h"
#include "player/core/resolve_messages.h"
#include "player/core/route_hints.h"
#include "player/core/stream_route.h"
#include "storage/settings.h"
#include "utils/app_temp.h"
#include "utils/proxy_discovery.h"
#include "utils/runtime_log.h"
#include "utils/web_address.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace {

using Json = nlohmann::ordered_json;

constexpr int DEFAULT_CAP = 720;
// From 8 MiB, 64 KiB long: far enough in to hit what a refused seek would refuse, small
// enough to cost nothing.
constexpr qint64 SEEK_PROBE_START = 8388608;
constexpr qint64 SEEK_PROBE_END = 8454143;

struct Published {
    std::optional<QString> proxy;
    HttpHeaders headers;
    QString audio_url;
    HttpHeaders audio_headers;
    QString asr_url;
    HttpHeaders asr_headers;
    QString caption_path;
    QString caption_zh_path;
    QString page_url;
    std::optional<int> cap = DEFAULT_CAP;
};

std::mutex g_state_mutex;
Published g_state;
// Serial of the newest resolve_video_url call; only that one may publish.
std::atomic<quint64> g_newest_request{0};
std::once_flag g_cleanup_hook_once;

std::optional<QString> opt(const QString &s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

void remove_file_quietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void discard_captions(const ResolveSnapshot &s)
{
    remove_file_quietly(s.caption_path);
    remove_file_quietly(s.caption_zh_path);
}

QString json_string(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The extractor's header mapping. A "Cookie" entry is left out: the cookies file is handed to
// every stream request anyway, and the HTTP layer scopes its cookies to their own sites.
std::optional<HttpHeaders> json_headers(const Json &obj)
{
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find("http_headers");
    if (it == obj.end() || !it->is_object())
        return std::nullopt;
    HttpHeaders out;
    for (auto h = it->begin(); h != it->end(); ++h) {
        if (!h.value().is_string() ||
            QByteArray::fromStdString(h.key()).compare("Cookie", Qt::CaseInsensitive) == 0)
            continue;
        out.append(
            {QByteArray::fromStdString(h.key()), QByteArray::fromStdString(h.value().get<std::string>())});
    }
    return out;
}

struct Route {
    std::optional<QString> proxy; // nothing: direct
};

// The part of a playlist or multi-part page the link names.
Json pick_entry(const Json &info, const QString &link)
{
    std::vector<const Json *> entries;
    const auto it = info.find("entries");
    if (it != info.end() && it->is_array())
        for (const auto &e : *it)
            if (e.is_object() && !e.empty())
                entries.push_back(&e);
    if (entries.empty())
        throw ExtractorFailure(QStringLiteral("未找到可播放的分集"));
    return *entries[size_t(_pick_part(link, int(entries.size())) - 1)];
}

bool has_key(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

bool is_none_codec(const Json &f, const char *key)
{
    const auto it = f.find(key);
    return it != f.end() && it->is_string() && it->get<std::string>() == "none";
}

// The snapshot fields an extraction gives (captions are added by the caller).
ResolveSnapshot snapshot_from_info(const Json &info, const QString &link)
{
    ResolveSnapshot s;
    const QString webpage = json_string(info, "webpage_url");
    const auto requested = info.find("requested_formats");
    if (requested != info.end() && requested->is_array() && !requested->empty()) {
        const Json &video = (*requested)[0];
        s.video_url = json_string(video, "url");
        if (s.video_url.isEmpty())
            s.video_url = webpage.isEmpty() ? link : webpage;
        s.headers = json_headers(video).value_or(json_headers(info).value_or(HttpHeaders{}));
        if (requested->size() > 1) {
            const Json &audio = (*requested)[1];
            s.audio_url = json_string(audio, "url");
            s.audio_headers = json_headers(audio).value_or(json_headers(info).value_or(HttpHeaders{}));
        }
        return s;
    }
    s.video_url = json_string(info, "url");
    if (s.video_url.isEmpty())
        s.video_url = webpage.isEmpty() ? link : webpage;
    s.headers = json_headers(info).value_or(HttpHeaders{});

    // An audio-only stream for live subtitles: m4a first (it seeks best by byte range), then
    // the lowest bit rate (the least to fetch).
    const Json *best = nullptr;
    std::pair<int, double> best_rank{2, 0};
    const auto formats = info.find("formats");
    if (formats != info.end() && formats->is_array()) {
        for (const auto &f : *formats) {
            if (!f.is_object() || json_string(f, "url").isEmpty() || !is_none_codec(f, "vcodec"))
                continue;
            if (!has_key(f, "acodec") || is_none_codec(f, "acodec"))
                continue;
            const auto abr = f.find("abr");
            const double rate = abr != f.end() && abr->is_number() ? abr->get<double>() : 9999.0;
            const std::pair<int, double> rank{json_string(f, "ext") == QLatin1String("m4a") ? 0 : 1, rate};
            if (!best || rank < best_rank) {
                best = &f;
                best_rank = rank;
            }
        }
    }
    if (best) {
        s.asr_url = json_string(*best, "url");
        s.asr_headers = json_headers(*best).value_or(json_headers(info).value_or(HttpHeaders{}));
    }
    return s;
}

// One attempt: one extractor run over one route with one player client.
ResolveSnapshot extract(const QString &link, const QString &selector, const Route &route,
                        const QString &client, bool want_captions)
{
    Json info = run_extractor({link, selector, route.proxy, client});
    const bool playlist = json_string(info, "_type") == QLatin1String("playlist");
    if (playlist || (has_key(info, "entries") && !has_key(info, "formats")))
        info = pick_entry(info, link);
    CaptionFiles captions;
    if (want_captions)
        captions = _fetch_captions(info, route.proxy, json_headers(info).value_or(HttpHeaders{}));
    ResolveSnapshot s = snapshot_from_info(info, link);
    s.used_proxy = route.proxy;
    s.caption_path = captions.english;
    s.caption_zh_path = captions.chinese;
    return s;
}

// Whether the stream answers a ranged request 8 MiB in. Only a 403 counts as "cannot seek": a
// short video (416) or a passing network hiccup must not cost a whole further extraction.
bool seekable(const ResolveSnapshot &s)
{
    if (s.video_url.isEmpty())
        return true;
    HttpRequest r = stream_request(s.video_url, s.headers, s.used_proxy);
    r.range = QPair<qint64, qint64>(SEEK_PROBE_START, SEEK_PROBE_END);
    int status = 0;
    r.on_response = [&status](int code, const HttpHeaders &) {
        status = code;
        return false; // the answer is all we need; the body is not read
    };
    try {
        status = http_request(r).status;
    } catch (const HttpError &) {
    }
    return status != 403;
}

ResolveSnapshot resolve(const QString &link, std::optional<int> cap, bool want_captions)
{
    if (!extractor_available()) {
        log_error(QStringLiteral("[Resolve] 未找到视频解析程序，直接交给播放器"));
        ResolveSnapshot s;
        s.video_url = link;
        return s;
    }
    const QString site = _site_key(link);
    const QString given_proxy = setting_string(load_settings(), "network_proxy").trimmed();
    const std::optional<QString> proxy = get_system_proxy(given_proxy);

    std::vector<Route> routes = {Route{}};
    if (proxy) {
        routes.push_back(Route{proxy});
        if (route_hint_proxy_first(site) || !direct_tls_reachable(site))
            std::swap(routes[0], routes[1]);
    }
    const bool youtube = _is_youtube_host(site_host(site));
    const QStringList clients =
        youtube ? QStringList{QStringLiteral("web_embedded"), QString()} : QStringList{QString()};
    const QString selector = _format_selector(cap);

    QStringList errors;
    std::optional<ResolveSnapshot> fallback;
    for (qsizetype c = 0; c < clients.size(); ++c) {
        for (const Route &route : routes) {
            ResolveSnapshot s;
            try {
                s = extract(link, selector, route, clients[c], want_captions);
            } catch (const ExtractorMissing &) {
                ResolveSnapshot bare;
                bare.video_url = link;
                return bare;
            } catch (const AppError &e) {
                errors << e.message();
                log_info(
                    QStringLiteral("[Resolve] %1失败：%2")
                        .arg(route.proxy ? QStringLiteral("代理") : QStringLiteral("直连"), e.message()));
                continue;
            }
            learn_route(site, route.proxy.has_value());
            if (c == clients.size() - 1 || seekable(s)) {
                if (fallback)
                    discard_captions(*fallback);
                return s;
            }
            if (!fallback)
                fallback = s;
            else
                discard_captions(s);
            break; // this client's stream refuses to seek: the next client, not the next route
        }
    }
    if (fallback)
        return *fallback;
    if (youtube && !proxy) {
        for (const QString &e : errors)
            if (is_transport_error(e))
                throw AppError(youtube_no_proxy_message());
    }
    const QString chosen = _pick_error(errors);
    if (chosen.isEmpty())
        throw AppError(QStringLiteral("链接解析失败"));
    throw AppError(_user_message(chosen, cookies_file_path()));
}

std::optional<int> read_cap()
{
    return _parse_quality_cap(
        setting_string(load_settings(), "network_video_quality", QStringLiteral("720")));
}

// Publishes a snapshot. On a refresh the caption files stay: they belong to the video being
// played and may not be loaded yet.
void commit_locked(const ResolveSnapshot &s, const QString &page_url, std::optional<int> cap, bool refresh)
{
    g_state.proxy = s.used_proxy;
    g_state.headers = s.headers;
    g_state.audio_url = s.audio_url;
    g_state.audio_headers = s.audio_headers;
    g_state.asr_url = s.asr_url;
    g_state.asr_headers = s.asr_headers;
    g_state.page_url = page_url;
    g_state.cap = cap;
    if (refresh)
        return;
    if (g_state.caption_path != s.caption_path)
        remove_file_quietly(g_state.caption_path);
    if (g_state.caption_zh_path != s.caption_zh_path)
        remove_file_quietly(g_state.caption_zh_path);
    g_state.caption_path = s.caption_path;
    g_state.caption_zh_path = s.caption_zh_path;
}

} // namespace

bool _is_direct_link(const QString &link)
{
    static const QRegularExpression re(
        QStringLiteral("^https?://.*\\.(mp4|mkv|avi|mov|webm|flv|m3u8|mpd)(\\?.*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(link).hasMatch();
}

std::optional<int> _parse_quality_cap(const QString &setting)
{
    const QString v = setting.trimmed().toLower();
    if (v.isEmpty() || v == QLatin1String("best") || v == QLatin1String("max") || v == QLatin1String("0"))
        return std::nullopt;
    bool ok = false;
    const int cap = v.toInt(&ok);
    return ok && cap > 0 ? cap : DEFAULT_CAP;
}

QString _format_selector(std::optional<int> cap)
{
    const QString h = cap ? QStringLiteral("[height<=%1]").arg(*cap) : QString();
    const QStringList alternatives = {
        QStringLiteral("bestvideo") + h +
            QStringLiteral("[ext=mp4][vcodec^=avc][protocol^=https]+bestaudio[ext=m4a][protocol^=https]"),
        QStringLiteral("bestvideo") + h + QStringLiteral("[protocol^=https]+bestaudio[protocol^=https]"),
        QStringLiteral("best") + h + QStringLiteral("[ext=mp4][protocol^=https]"),
        QStringLiteral("best") + h + QStringLiteral("[protocol^=https]"),
        QStringLiteral(
            "bestvideo[ext=mp4][vcodec^=avc][protocol^=https]+bestaudio[ext=m4a][protocol^=https]"),
        QStringLiteral("bestvideo[protocol^=https]+bestaudio[protocol^=https]"),
        QStringLiteral("best[protocol^=https]"),
        QStringLiteral("best") + h + QStringLiteral("[ext=mp4]"),
        QStringLiteral("best[ext=mp4]"),
        QStringLiteral("bestvideo+bestaudio"),
        QStringLiteral("best"),
    };
    return alternatives.join(QLatin1Char('/'));
}

QString _site_key(const QString &link)
{
    // Host and port only: credentials in a link must not end up in the hints file.
    const QUrl url(link);
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

bool _is_youtube_host(const QString &host)
{
    const QString h = host.toLower();
    for (const char *domain : {"youtube.com", "youtu.be", "youtube-nocookie.com"}) {
        const QString d = QString::fromLatin1(domain);
        if (h == d || h.endsWith(QLatin1Char('.') + d))
            return true;
    }
    return false;
}

int _pick_part(const QString &link, int count)
{
    static const QRegularExpression re(QStringLiteral("[?&]p=(\\d+)"));
    const QRegularExpressionMatch m = re.match(link);
    int part = 1;
    if (m.hasMatch()) {
        bool ok = false;
        part = m.captured(1).toInt(&ok);
        if (!ok)
            part = count; // more digits than any page has parts
    }
    return std::clamp(part, 1, std::max(count, 1));
}

QString resolve_video_url(const QString &link_text)
{
    const QString link = link_text.trimmed();
    if (link.isEmpty())
        throw AppError(QStringLiteral("请输入视频链接"));
    std::call_once(g_cleanup_hook_once, [] { add_exit_cleanup_hook(cleanup_temp_captions); });
    const quint64 serial = ++g_newest_request;

    if (_is_direct_link(link)) {
        std::lock_guard lock(g_state_mutex);
        if (serial == g_newest_request.load())
            commit_locked(ResolveSnapshot{}, QString(), read_cap(), false);
        return link;
    }
    if (!is_http_address(link))
        throw AppError(QStringLiteral("只支持以 http:// 或 https:// 开头的视频链接"));

    const std::optional<int> cap = read_cap();
    ResolveSnapshot s = resolve(link, cap, true);
    std::lock_guard lock(g_state_mutex);
    if (serial != g_newest_request.load()) {
        // The learner opened something else meanwhile; this result is dropped by the caller.
        discard_captions(s);
        return s.video_url;
    }
    commit_locked(s, link, cap, false);
    return s.video_url;
}

std::optional<ResolveSnapshot> refresh_resolve(const QString &page_url)
{
    std::optional<int> cap;
    {
        std::lock_guard lock(g_state_mutex);
        if (page_url.isEmpty() || page_url != g_state.page_url)
            return std::nullopt;
        cap = g_state.cap;
    }
    ResolveSnapshot s = resolve(page_url, cap, false);
    std::lock_guard lock(g_state_mutex);
    if (page_url != g_state.page_url)
        return std::nullopt;
    commit_locked(s, page_url, cap, true);
    return s;
}

std::optional<QString> get_last_used_proxy()
{
    std::lock_guard lock(g_state_mutex);
    return g_state.proxy;
}

HttpHeaders get_last_http_headers()
{
    std::lock_guard lock(g_state_mutex);
    return g_state.headers;
}

std::optional<QString> get_last_audio_url()
{
    std::lock_guard lock(g_state_mutex);
    return opt(g_state.audio_url);
}

HttpHeaders get_last_audio_headers()
{
    std::lock_guard lock(g_state_mutex);
    return g_state.audio_headers;
}

std::optional<QString> get_last_asr_url()
{
    std::lock_guard lock(g_state_mutex);
    return opt(g_state.asr_url);
}

HttpHeaders get_last_asr_headers()
{
    std::lock_guard lock(g_state_mutex);
    return g_state.asr_headers;
}

std::optional<QString> get_last_caption_path()
{
    std::lock_guard lock(g_state_mutex);
    return opt(g_state.caption_path);
}

std::optional<QString> get_last_zh_caption_path()
{
    std::lock_guard lock(g_state_mutex);
    return opt(g_state.caption_zh_path);
}

std::optional<QString> get_last_page_url()
{
    std::lock_guard lock(g_state_mutex);
    return opt(g_state.page_url);
}

void cleanup_temp_captions()
{
    std::lock_guard lock(g_state_mutex);
    remove_file_quietly(g_state.caption_path);
    remove_file_quietly(g_state.caption_zh_path);
    g_state.caption_path.clear();
    g_state.caption_zh_path.clear();
}

void _reset_link_resolver()
{
    {
        std::lock_guard lock(g_state_mutex);
        g_state = Published{};
    }
    _reset_route_state();
}
