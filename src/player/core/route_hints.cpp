#include "player/core/route_hints.h"

#include "utils/http_client.h"
#include "utils/paths.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include <unistd.h>

namespace {

constexpr int TLS_PROBE_TIMEOUT_MS = 1200;

std::mutex g_mutex;
bool g_loaded = false;
QSet<QString> g_proxy_first;
QHash<QString, bool> g_reachable;
std::function<bool(const QString &)> g_probe;

void load_locked()
{
    if (g_loaded)
        return;
    g_loaded = true;
    g_proxy_first.clear();
    QFile f(route_hints_path());
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray raw = f.readAll();
    const auto doc = nlohmann::json::parse(raw.constData(), raw.constData() + raw.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return;
    const auto list = doc.find("proxy_first");
    if (list == doc.end() || !list->is_array())
        return;
    for (const auto &item : *list)
        if (item.is_string())
            g_proxy_first.insert(QString::fromStdString(item.get<std::string>()));
}

// Written beside the target and renamed over it, so no reader ever sees half a file.
void save_locked()
{
    try {
        QStringList keys(g_proxy_first.begin(), g_proxy_first.end());
        std::sort(keys.begin(), keys.end());
        nlohmann::ordered_json doc;
        doc["proxy_first"] = nlohmann::ordered_json::array();
        for (const QString &k : keys)
            doc["proxy_first"].push_back(k.toStdString());
        const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        const QString target = route_hints_path();
        const QString temp = target + QStringLiteral(".%1.tmp").arg(::getpid());
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const bool written =
            out.write(text.data(), qint64(text.size())) == qint64(text.size()) && out.flush();
        out.close();
        if (!written ||
            ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
            QFile::remove(temp);
    } catch (...) {
    }
}

} // namespace

QString route_hints_path()
{
    return data_path(QStringLiteral("cache/route_hints.json"));
}

bool route_hint_proxy_first(const QString &site_key)
{
    std::lock_guard lock(g_mutex);
    load_locked();
    return g_proxy_first.contains(site_key);
}

void learn_route(const QString &site_key, bool via_proxy)
{
    std::lock_guard lock(g_mutex);
    load_locked();
    const bool changed = via_proxy ? !g_proxy_first.contains(site_key) : g_proxy_first.contains(site_key);
    if (!changed)
        return;
    if (via_proxy)
        g_proxy_first.insert(site_key);
    else
        g_proxy_first.remove(site_key);
    save_locked();
}

QString site_host(const QString &site_key)
{
    QString host = site_key.mid(site_key.lastIndexOf(QLatin1Char('@')) + 1);
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        return close > 0 ? host.mid(1, close - 1) : host.mid(1);
    }
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    return colon >= 0 ? host.left(colon) : host;
}

bool direct_tls_reachable(const QString &site_key)
{
    const QString host = site_host(site_key);
    if (host.isEmpty())
        return true;
    std::function<bool(const QString &)> probe;
    {
        std::lock_guard lock(g_mutex);
        const auto it = g_reachable.constFind(host);
        if (it != g_reachable.constEnd())
            return *it;
        probe = g_probe;
    }
    // The handshake runs outside the lock; two resolutions probing at once both store the
    // same kind of answer.
    const bool ok = probe ? probe(host) : tls_handshake_ok(host, 443, TLS_PROBE_TIMEOUT_MS);
    std::lock_guard lock(g_mutex);
    g_reachable.insert(host, ok);
    return ok;
}

void _set_tls_probe(std::function<bool(const QString &)> probe)
{
    std::lock_guard lock(g_mutex);
    g_probe = std::move(probe);
}

void _reset_route_state()
{
    std::lock_guard lock(g_mutex);
    g_loaded = false;
    g_proxy_first.clear();
    g_reachable.clear();
}
