#include "cli/cli_common.h"

#include "player/core/extractor.h"
#include "player/core/link_resolver.h"
#include "player/core/stream_relay.h"
#include "storage/settings.h"
#include "utils/proxy_discovery.h"
#include "utils/web_address.h"

#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

using Json = nlohmann::ordered_json;

// Stream addresses carry signatures and expiry stamps in their query: the names stay
// readable, the values do not leave the program.
QString masked_url(const QString &address)
{
    QUrl url(address);
    if (!url.isValid() || !url.hasQuery())
        return address;
    QUrlQuery query(url);
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto &item : items)
        item.second = QStringLiteral("***");
    query.setQueryItems(items);
    url.setQuery(query);
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("***"));
    return url.toString(QUrl::FullyEncoded);
}

Json optional_url(const std::optional<QString> &value)
{
    return value ? Json(masked_url(*value).toStdString()) : Json(nullptr);
}

Json optional_text(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json masked_headers(const HttpHeaders &headers)
{
    Json out = Json::object();
    for (const auto &[name, value] : headers)
        out[name.toStdString()] = "***";
    return out;
}

Json masked_proxy(const std::optional<QString> &proxy)
{
    if (!proxy)
        return nullptr;
    const qsizetype at = proxy->lastIndexOf(QLatin1Char('@'));
    return (at >= 0 ? QStringLiteral("***@") + proxy->mid(at + 1) : *proxy).toStdString();
}

} // namespace

int cmd_proxy(const QStringList &args)
{
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("proxy 不需要参数"));
    const auto proxy = get_system_proxy(setting_string(load_settings(), "network_proxy").trimmed());
    print_json(proxy ? Json(proxy->toStdString()) : Json(nullptr));
    return CLI_OK;
}

int cmd_resolve(const QStringList &args)
{
    if (args.size() != 1)
        throw UsageError(QStringLiteral("resolve 需要一个视频链接"));
    const QString video = resolve_video_url(args[0]);
    Json out;
    out["video_url"] = masked_url(video).toStdString();
    out["headers"] = masked_headers(get_last_http_headers());
    out["audio_url"] = optional_url(get_last_audio_url());
    out["audio_headers"] = masked_headers(get_last_audio_headers());
    out["asr_url"] = optional_url(get_last_asr_url());
    out["asr_headers"] = masked_headers(get_last_asr_headers());
    out["caption_path"] = optional_text(get_last_caption_path());
    out["caption_zh_path"] = optional_text(get_last_zh_caption_path());
    out["used_proxy"] = masked_proxy(get_last_used_proxy());
    out["page_url"] = optional_url(get_last_page_url());
    print_json(out);
    return CLI_OK;
}

int cmd_relay(const QStringList &args)
{
    if (args.size() != 1 || !is_http_address(args[0]))
        throw UsageError(QStringLiteral("relay 需要一个 http:// 或 https:// 开头的媒体地址"));
    // Blocked before the relay starts its threads, which inherit the mask: the signals then
    // wait for sigwait below instead of killing the process in the middle of a copy.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    {
        StreamRelay relay;
        const QString local = relay.relay_url(args[0].trimmed(), {}, std::nullopt);
        const std::string line = Json{{"url", local.toStdString()}}.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
    }
    return CLI_OK;
}
