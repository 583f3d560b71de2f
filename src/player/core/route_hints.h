#pragma once

#include <QString>

#include <functional>

// What the resolver has learned about reaching sites: the site keys (a link's host with any
// port and credentials, lower-cased) whose proxied route is tried first, kept in
// ~/CorvaneDesktop/cache/route_hints.json; and, for this process only, which hosts complete a
// direct TLS handshake. Both are shared by concurrent resolutions and guarded by one mutex.

QString route_hints_path();

// Loads the hints file on first use (a missing or damaged file means nothing learned yet).
bool route_hint_proxy_first(const QString &site_key);

// Records which route worked for the site; rewrites the file only when the answer for the
// site changed.
void learn_route(const QString &site_key, bool via_proxy);

// The host of a site key: credentials (up to the last "@") and port removed; an empty host
// counts as reachable.
QString site_host(const QString &site_key);

// Whether a direct TLS connection to the host succeeds (1.2 s), answered once per host and
// process. A bare TCP connection is not enough: a poisoned name lookup may lead to any server
// with port 443 open.
bool direct_tls_reachable(const QString &site_key);

// Test seams: replaces the handshake (an empty function restores it); forgets the loaded
// hints and every cached answer.
void _set_tls_probe(std::function<bool(const QString &host)> probe);
void _reset_route_state();
