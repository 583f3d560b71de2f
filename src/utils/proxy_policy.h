#pragma once

#include <QStringList>

// The proxy variables the policy removes (matched case-insensitively).
inline const QStringList PROXY_ENV_NAMES = {QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"),
                                            QStringLiteral("ALL_PROXY"), QStringLiteral("SOCKS_PROXY"),
                                            QStringLiteral("FTP_PROXY")};

// With `disable` (the learner's `disable_system_proxy` choice, which the caller reads), removes
// the proxy variables from the environment, sets NO_PROXY=* and makes the HTTP clients ignore
// system and environment proxies; an explicit proxy passed to a request still applies.
// Returns whether the policy is now in force.
bool _disable_system_proxy(bool disable);

// Whether ordinary online requests must ignore proxies they were not given explicitly.
bool system_proxy_disabled();
