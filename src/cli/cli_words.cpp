#include "cli/cli_common.h"

#include "learning/dictionary/dictionary_sources.h"
#include "learning/translation/translation_engine.h"

int cmd_lookup(const QStringList &args)
{
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--")))
        throw UsageError(QStringLiteral("lookup 需要一个单词"));
    print_json(dictionary_sources::lookup(args[0]).json());
    return CLI_OK;
}

int cmd_translate(const QStringList &args)
{
    QString engine;
    bool word = false;
    bool fallback = false;
    QStringList text;
    bool options_done = false;   // after "--" everything is text, even "--word"
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (options_done || !arg.startsWith(QLatin1String("--"))) {
            text.append(arg);
        } else if (arg == QLatin1String("--")) {
            options_done = true;
        } else if (arg == QLatin1String("--engine")) {
            if (++i >= args.size() || args[i].trimmed().isEmpty())
                throw UsageError(QStringLiteral("--engine 需要一个引擎名"));
            engine = args[i];
        } else if (arg == QLatin1String("--word")) {
            word = true;
        } else if (arg == QLatin1String("--fallback")) {
            fallback = true;
        } else {
            throw UsageError(QStringLiteral("未知选项: %1").arg(arg));
        }
    }
    if (text.isEmpty())
        throw UsageError(QStringLiteral("translate 需要要翻译的文本"));
    if (word && fallback)
        throw UsageError(QStringLiteral("--word 与 --fallback 不能同时使用"));
    const QString input = text.join(QLatin1Char(' '));
    QString result;
    if (fallback) {
        // The function answers empty on total failure, as its callers expect; a command that
        // printed that as a result would report a failure as success.
        const auto outcome = translation_engine::translate_with_fallback_outcome(input, QStringLiteral("en"),
                                                                                 QStringLiteral("zh"), engine);
        if (!outcome.ok)
            throw AppError(QStringLiteral("所有翻译引擎均失败：%1").arg(outcome.last_error));
        result = outcome.text;
    } else if (word)
        result = translation_engine::translate_word(input, engine);
    else
        result = translation_engine::translate(input, QStringLiteral("en"), QStringLiteral("zh"), engine);
    print_json({{"text", result.toStdString()}});
    return CLI_OK;
}
