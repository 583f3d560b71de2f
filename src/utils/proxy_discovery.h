#pragma once

#include <QString>

#include <optional>

// Proxies for an HTTP request, by the scheme of the target address. HTTPS traffic is
// tunnelled through the same HTTP proxy, so both hold the same "http://host:port".
struct RequestsProxies {
    QString http;
    QString https;
};

// The proxy a request may retry through after its direct attempt failed, or nothing.
// For now this is only the proxy the learner entered (explicit value, else the
// `network_proxy` setting); probing the desktop settings and local proxy ports comes later.
std::optional<RequestsProxies> get_requests_proxies(const QString &explicit_proxy = {});
