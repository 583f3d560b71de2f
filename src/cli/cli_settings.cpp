/*
 * Prints and changes the stored settings, prints the shortcuts and the recent-file lists, and
 * filters standard input through redact_secrets. Settings are loaded as one JSON object and go
 * through masked() before they are printed, unless get is given --reveal; print_plain then picks
 * bare text or JSON. Bad arguments are thrown as UsageError and failed operations as AppError, so
 * a handler that returns at all returns CLI_OK.
 */
#include "cli/cli_common.h"

#include "storage/recent_files.h"
#include "storage/settings.h"
#include "storage/shortcuts.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <cstdio>
#include <iostream>
#include <iterator>

namespace {

const char *MASK = "***";

// An empty credential does not count, so the output still shows which keys have not been filled
// in. The is_string test has to come before get_ref, which throws on a value of another type.
bool is_masked_credential(const std::string &key, const Settings &value)
{
    return is_credential_key(key) && value.is_string() && !value.get_ref<const std::string &>().empty();
}

// Works on its own copy, so the caller's settings keep the real values. Two places are covered:
// the top-level keys, and api_key in each object under ai_profiles.
Settings masked(Settings s)
{
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (is_masked_credential(it.key(), it.value()))
            it.value() = MASK;
    }
    auto profiles = s.find("ai_profiles");
    if (profiles != s.end() && profiles->is_object()) {
        for (auto &profile : *profiles) {
            if (profile.is_object() && profile.contains("api_key")
                && is_masked_credential("api_key", profile["api_key"]))
                profile["api_key"] = MASK;
        }
    }
    return s;
}

void print_plain(const Settings &value)
{
    if (value.is_string())
        print_text(QString::fromStdString(value.get<std::string>()));
    else
        print_json(value);
}

} // namespace

int cmd_settings(const QStringList &args)
{
    if (args.isEmpty()) {
        print_json(masked(load_settings()));
        return CLI_OK;
    }
    const QString action = args[0];
    if (action == QLatin1String("get")) {
        const bool reveal = args.contains(QStringLiteral("--reveal"));
        QStringList rest = args.mid(1);
        rest.removeAll(QStringLiteral("--reveal"));
        if (rest.size() != 1)
            throw UsageError(QStringLiteral("settings get 需要一个键名"));
        const Settings s = load_settings();
        const std::string key = rest[0].toStdString();
        // shown is const below, and operator[] on a const JSON object must not be given a missing
        // key, so absence is ruled out first.
        if (!s.contains(key))
            throw AppError(QStringLiteral("没有这个设置项: %1").arg(rest[0]));
        // The whole object is masked before the key is picked, so asking for ai_profiles hides the
        // api_key values inside it too.
        const Settings shown = reveal ? s : masked(s);
        print_plain(shown[key]);
        return CLI_OK;
    }
    if (action == QLatin1String("set")) {
        if (args.size() != 3)
            throw UsageError(QStringLiteral("settings set 需要键名和一个 JSON 值"));
        const QByteArray raw = args[2].toUtf8();
        // With exceptions turned off, bad JSON comes back as a discarded value: abc is refused,
        // while "abc", 12 and true are accepted.
        Settings value = Settings::parse(raw.constData(), raw.constData() + raw.size(), nullptr, false);
        if (value.is_discarded())
            throw UsageError(QStringLiteral("值必须是 JSON（字符串要加引号，例如 '\"abc\"'）"));
        const std::string key = args[1].toStdString();
        Settings written;
        // The callback copies the settings after the change, so the reply needs no second load.
        const bool saved = update_settings([&](Settings &s) {
            s[key] = value;
            written = s;
        });
        if (!saved)
            throw AppError(QStringLiteral("保存设置失败"));
        print_plain(masked(written)[key]);
        return CLI_OK;
    }
    throw UsageError(QStringLiteral("未知的 settings 操作: %1").arg(action));
}

int cmd_shortcuts(const QStringList &args)
{
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("shortcuts 不需要参数"));
    print_json(load_shortcuts());
    return CLI_OK;
}

int cmd_recent(const QStringList &args)
{
    if (args.size() != 1)
        throw UsageError(QStringLiteral("recent 需要 videos 或 subtitles"));
    QStringList list;
    if (args[0] == QLatin1String("videos"))
        list = load_recent_videos();
    else if (args[0] == QLatin1String("subtitles"))
        list = load_recent_subtitles();
    else
        throw UsageError(QStringLiteral("recent 需要 videos 或 subtitles"));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const QString &p : list)
        out.push_back(p.toStdString());
    print_json(out);
    return CLI_OK;
}

int cmd_redact(const QStringList &args)
{
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("redact 从标准输入读取，不需要参数"));
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const QByteArray out = redact_secrets(QString::fromUtf8(input.data(), qsizetype(input.size()))).toUtf8();
    // Written by length, with no newline added, so zero bytes in the text do not cut it short.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return CLI_OK;
}
