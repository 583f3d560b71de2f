#include "cli/cli_common.h"

#include "storage/settings.h"
#include "utils/proxy_discovery.h"

int cmd_proxy(const QStringList &args)
{
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("proxy 不需要参数"));
    const auto proxy = get_system_proxy(setting_string(load_settings(), "network_proxy").trimmed());
    print_json(proxy ? nlohmann::ordered_json(proxy->toStdString()) : nlohmann::ordered_json(nullptr));
    return CLI_OK;
}
