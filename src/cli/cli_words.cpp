/*
 * Looks up a word or translates text and prints the result as JSON. cmd_lookup goes straight to
 * dict_offline when that source is named, showing progress on stderr, and otherwise asks
 * dictionary_sources. cmd_translate joins its text arguments with spaces and takes one of three
 * routes through translation_engine: with fallback, as a word, or plain.
 */
#include "cli/cli_common.h"

#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dictionary_sources.h"
#include "learning/translation/translation_engine.h"

#include <cstdio>

namespace {

// The first use builds the index: one line on stderr that rewrites itself.
void show_build_progress(int percent, const QString &stage)
{
    std::fprintf(stderr, "\r%s %d%%", stage.toUtf8().constData(), percent);
    if (percent >= 100)
        std::fputc('\n', stderr);
    // Below 100 percent no newline has been written, so the flush makes sure the unfinished line
    // is seen.
    std::fflush(stderr);
}

} // namespace

int cmd_lookup(const QStringList &args)
{
    QString source;
    QStringList words;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--source")) {
            // i moves on first, so the size test is about the value's position. A blank value is
            // refused because an empty source means that none was chosen.
            if (++i >= args.size() || args[i].trimmed().isEmpty())
                throw UsageError(QStringLiteral("--source 需要一个词典来源"));
            source = args[i];
        } else if (args[i].startsWith(QLatin1String("--"))) {
            throw UsageError(QStringLiteral("未知选项: %1").arg(args[i]));
        } else {
            words << args[i];
        }
    }
    // A phrase has to arrive as one argument: "give up" in quotes is one word here, without them
    // it is two and is refused.
    if (words.size() != 1)
        throw UsageError(QStringLiteral("lookup 需要一个单词"));
    // An empty source takes this route too. The offline one is handled apart to pass the progress
    // callback and to turn a missing entry into an error.
    if (source != QLatin1String(dict_offline::SOURCE_ID)) {
        print_json(dictionary_sources::lookup(words[0], source).json());
        return CLI_OK;
    }
    const auto entry = dict_offline::find(words[0], show_build_progress);
    if (!entry)
        throw AppError(QStringLiteral("离线词典未收录该词：%1").arg(words[0]));
    print_json(entry->json());
    return CLI_OK;
}

int cmd_translate(const QStringList &args)
{
    QString engine;
    bool word = false;
    bool fallback = false;
    QStringList text;
    bool options_done = false; // after "--" everything is text, even "--word"
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // options_done is tested first, so a second -- is text as well. A single dash does not
        // make an option: -5 is translated.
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
    // The chain below tests fallback first and would silently drop --word if both were let
    // through.
    if (word && fallback)
        throw UsageError(QStringLiteral("--word 与 --fallback 不能同时使用"));
    const QString input = text.join(QLatin1Char(' '));
    // translate_word is given no language pair; the other two routes are told to go from en to zh.
    QString result;
    if (fallback) {
        // The function answers empty on total failure, as its callers expect; a command that
        // printed that as a result would report a failure as success.
        const auto outcome = translation_engine::translate_with_fallback_outcome(
            input, QStringLiteral("en"), QStringLiteral("zh"), engine);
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
