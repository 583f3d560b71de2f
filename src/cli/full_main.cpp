// corvane-cli-full: every command of corvane-cli. corvane-cli runs the subtitle commands
// itself and turns into this program for the rest (see main.cpp).

#include "cli/cli_common.h"

#include "storage/settings.h"

int main(int argc, char **argv)
{
    const CliCommands commands = {
        {QStringLiteral("settings"), cmd_settings},
        {QStringLiteral("shortcuts"), cmd_shortcuts},
        {QStringLiteral("recent"), cmd_recent},
        {QStringLiteral("redact"), cmd_redact},
        {QStringLiteral("subs"), cmd_subs_full},
        {QStringLiteral("lookup"), cmd_lookup},
        {QStringLiteral("translate"), cmd_translate},
        {QStringLiteral("vocab"), cmd_vocab},
        {QStringLiteral("stats"), cmd_stats},
        {QStringLiteral("tts"), cmd_tts},
        {QStringLiteral("proxy"), cmd_proxy},
        {QStringLiteral("resolve"), cmd_resolve},
        {QStringLiteral("relay"), cmd_relay},
        {QStringLiteral("update-check"), cmd_update_check},
        {QStringLiteral("ask"), cmd_ask},
        {QStringLiteral("models"), cmd_models},
        {QStringLiteral("record"), cmd_record},
        {QStringLiteral("transcribe"), cmd_transcribe},
        {QStringLiteral("g2p"), cmd_g2p},
        {QStringLiteral("assess"), cmd_assess},
    };
    // The same proxy rule as the program, so online subcommands behave as they do there.
    return run_cli(argc, argv, commands, [] { apply_proxy_setting(); });
}
