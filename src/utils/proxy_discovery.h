#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Finds a usable HTTP proxy by what it does, not by which tool opened it: the learner's own
// setting, the desktop's proxy settings, the environment, and finally a scan of the loopback
// ports proxy tools usually open. Each candidate must answer an HTTP CONNECT; SOCKS-only
// ports and unrelated local services never pass. The answer is "host:port" (credentials in
// front when the source had them, an IPv6 host in brackets) or nothing.

// Proxies for an HTTP request, by the scheme of the target address. HTTPS traffic is
// tunnelled through the same HTTP proxy, so both hold the same "http://host:port".
struct RequestsProxies {
    QString http;
    QString https;
};

// `explicit_proxy` is what the learner typed (setting `network_proxy`); empty for none.
// Never throws; answers are cached for 30 s after a hit and 5 s after a miss.
std::optional<QString> get_system_proxy(const QString &explicit_proxy = {});

// The proxy a request may retry through after its direct attempt failed, or nothing (never a
// mapping with empty values). Callers pass the learner's `network_proxy` setting as the
// explicit value, so the port the learner entered counts for every online feature.
std::optional<RequestsProxies> get_requests_proxies(const QString &explicit_proxy = {});

// Forgets the cached answer; the next call probes again (after the settings were saved).
void clear_proxy_cache();

// "host:port" for an HTTP proxy text ("127.0.0.1:7890", "http://u:p@Host:8080/"), or
// nothing for other schemes, a missing or invalid port, or text that does not parse.
std::optional<QString> _normalise_proxy(const QString &text);

// Whether the candidate answers a CONNECT with a 2xx status line within the time-out.
bool _is_http_proxy(const QString &proxy, int timeout_ms = 600);

// Whether a TCP connection to host:port opens within the time-out (nothing is sent).
bool _port_open(const QString &host, int port, int timeout_ms);

// The desktop's proxy (KDE's kioslaverc, GNOME's gsettings), normalised; the https entry
// before the http one. Read whether or not the desktop has the proxy switched on: the
// CONNECT test decides.
std::optional<QString> _read_desktop_proxy();
std::optional<QString> _parse_kioslaverc(const QString &text);
std::optional<QString> _parse_gsettings_proxy(const QString &listing);

// The first of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy whose
// value normalises.
std::optional<QString> _read_environment_proxy();

// The first loopback port among the well-known proxy ports that is open and passes the
// CONNECT test.
std::optional<QString> _discover_local_proxy();

// Test seams: the ports scanned (nothing restores the well-known list) and the monotonic
// clock in seconds (an empty function restores the steady clock).
void _set_proxy_scan_ports(std::optional<QList<int>> ports);
void _set_proxy_clock(std::function<double()> clock);
