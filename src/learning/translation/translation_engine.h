#pragma once

// The translation front. The setting `translation_engine` names one engine of the table
// (baidu, xfyun, xiaoniu, tencent, deepl, opus); it is read on every call, so a change in the
// settings applies to the next request.

#include "utils/app_error.h"

#include <QString>

#include <vector>

namespace translation_engine {

inline constexpr const char *DEFAULT_ENGINE = "baidu";

// One engine: the same two operations in every engine unit.
struct Engine {
    const char *id;
    QString (*translate)(const QString &text, const QString &from_lang, const QString &to_lang);
    QString (*translate_word)(const QString &word);
};

// The engine table, in the order the settings offer them.
const std::vector<Engine> &_engines();

// The configured engine id: trimmed, lower case, empty meaning baidu.
QString configured_engine();

// `engine` names an engine for this call only; empty means the configured one.
// Fails with "未知的在线翻译引擎：{name}" or with the engine's own message.
QString translate(const QString &text, const QString &from_lang = QStringLiteral("en"),
                  const QString &to_lang = QStringLiteral("zh"), const QString &engine = {});

// A word's Chinese translation (may be empty), remembered per engine for the run; failures and
// empty answers are not remembered.
QString translate_word(const QString &word, const QString &engine = {});

// For subtitle lines: the chosen engine, then Baidu, two attempts each with a short pause.
// Never fails; empty text when everything failed.
QString translate_with_fallback(const QString &text, const QString &from_lang = QStringLiteral("en"),
                                const QString &to_lang = QStringLiteral("zh"), const QString &engine = {});

// How long an engine that timed out is left out of translate_with_fallback: long enough that
// a run of subtitle lines does not wait out the time-out line after line while the network is
// down, short enough that translation comes back soon after the network does.
inline constexpr int TIMEOUT_REST_S = 30;

// translate_with_fallback, telling whether some engine answered and, when none did, the last
// failure message.
struct FallbackOutcome {
    QString text;
    bool ok = false;
    QString last_error;
};
FallbackOutcome translate_with_fallback_outcome(const QString &text, const QString &from_lang = QStringLiteral("en"),
                                                const QString &to_lang = QStringLiteral("zh"),
                                                const QString &engine = {});

// Ends every rest of an engine that timed out.
void _clear_rests();

// Forgets every remembered word translation.
void _clear_word_cache();

} // namespace translation_engine
