#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

// Exit codes of corvane-cli.
inline constexpr int CLI_OK = 0;
inline constexpr int CLI_FAILED = 1;
inline constexpr int CLI_USAGE = 2;

// Thrown for a malformed command line; main prints the text and exits with CLI_USAGE.
struct UsageError : std::runtime_error {
    explicit UsageError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Prints JSON (UTF-8, indented, non-ASCII as is) and a newline on standard output.
void print_json(const nlohmann::ordered_json &value);
// Text and a newline, made terminal_safe.
void print_text(const QString &text);

// Text from outside (a service's answer or message, a stored value) as it may reach a
// terminal: control characters other than line feed and tab become visible escapes ("\x1b"),
// so no escape sequence can retitle the window, clear the screen or hide what came before.
QString terminal_safe(const QString &text);
// Writes terminal_safe(text) on a stream and flushes it.
void write_text(std::FILE *stream, const QString &text);

// Usage error for the first argument left that looks like an option ("未知选项: --x").
void reject_options(const QStringList &args);

using CliCommand = std::function<int(const QStringList &)>;
using CliCommands = std::map<QString, CliCommand>;

// The whole life of one corvane-cli run: usage, --version, then the command named by the
// first argument (before_command runs first when given), with failures turned into messages
// and exit codes.
int run_cli(int argc, char **argv, const CliCommands &commands,
            const std::function<void()> &before_command = {});

// Subcommands: args excludes the program name and the subcommand itself.
int cmd_settings(const QStringList &args);
int cmd_shortcuts(const QStringList &args);
int cmd_recent(const QStringList &args);
int cmd_redact(const QStringList &args);
int cmd_subs(const QStringList &args);
// cmd_subs with the commands that need the offline dictionary (`subs words`).
int cmd_subs_full(const QStringList &args);
int cmd_lookup(const QStringList &args);
int cmd_translate(const QStringList &args);
int cmd_vocab(const QStringList &args);
int cmd_stats(const QStringList &args);
int cmd_tts(const QStringList &args);
int cmd_proxy(const QStringList &args);
int cmd_resolve(const QStringList &args);
int cmd_relay(const QStringList &args);
int cmd_update_check(const QStringList &args);
int cmd_ask(const QStringList &args);
int cmd_models(const QStringList &args);
int cmd_record(const QStringList &args);
int cmd_transcribe(const QStringList &args);
int cmd_g2p(const QStringList &args);
int cmd_assess(const QStringList &args);
