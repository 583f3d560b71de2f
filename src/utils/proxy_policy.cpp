#include "utils/proxy_policy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {
std::atomic<bool> g_disabled{false};
}

bool _disable_system_proxy(bool disable)
{
    if (!disable)
        return false;

    std::vector<std::string> doomed;
    for (char **env = environ; env && *env; ++env) {
        const char *eq = std::strchr(*env, '=');
        if (!eq)
            continue;
        const QString name = QString::fromLocal8Bit(*env, int(eq - *env));
        if (PROXY_ENV_NAMES.contains(name.toUpper()))
            doomed.emplace_back(*env, size_t(eq - *env));
    }
    for (const auto &name : doomed)
        ::unsetenv(name.c_str());
    ::setenv("NO_PROXY", "*", 1);

    // Qt's own network clients (WebSockets) follow the same rule.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    g_disabled.store(true);
    return true;
}

bool system_proxy_disabled() { return g_disabled.load(); }
