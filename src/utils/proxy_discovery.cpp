#include "utils/proxy_discovery.h"

#include "storage/settings.h"

std::optional<RequestsProxies> get_requests_proxies(const QString &explicit_proxy)
{
    QString proxy = explicit_proxy.trimmed();
    if (proxy.isEmpty())
        proxy = setting_string(load_settings(), "network_proxy").trimmed();
    if (proxy.isEmpty())
        return std::nullopt;
    if (!proxy.contains(QStringLiteral("://")))
        proxy.prepend(QStringLiteral("http://"));
    return RequestsProxies{proxy, proxy};
}
