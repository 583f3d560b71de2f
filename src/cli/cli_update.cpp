#include "cli/cli_common.h"

#include "utils/app_info.h"
#include "utils/update_check.h"

int cmd_update_check(const QStringList &args)
{
    QString url;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--url") && i + 1 < args.size())
            url = args[++i];
        else
            throw UsageError(QStringLiteral("用法: update-check [--url URL]"));
    }
    const UpdateResult result = check_update(QString::fromLatin1(APP_VERSION), url);
    print_json(update_result_json(result));
    // The outcome is on standard output either way; only a failed check is a failure.
    return result.status == QLatin1String("error") ? CLI_FAILED : CLI_OK;
}
