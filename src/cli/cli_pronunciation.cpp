#include "cli/cli_common.h"

#include "phonetics/phonetics.h"
#include "pronunciation/pronunciation_assessment.h"

#include <QJsonDocument>

int cmd_g2p(const QStringList &args)
{
    reject_options(args);
    if (args.isEmpty())
        throw UsageError(QStringLiteral("用法: g2p WORD…"));
    phonetics::ensure_loaded();
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const QString &word : args) {
        const QStringList tokens = phonetics::arpabet(word);
        rows.push_back({{"word", word.toStdString()},
                        {"arpabet", tokens.join(QLatin1Char(' ')).toStdString()},
                        {"in_dictionary", phonetics::in_dictionary(word)},
                        {"ipa_us", phonetics::to_ipa(tokens, phonetics::Accent::US).toStdString()},
                        {"ipa_uk", phonetics::to_ipa(tokens, phonetics::Accent::UK).toStdString()}});
    }
    print_json(rows);
    return CLI_OK;
}

int cmd_assess(const QStringList &args)
{
    QStringList positional;
    QString engine;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--engine")) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--engine 需要一个引擎名"));
            engine = args[++i].trimmed().toLower();
            if (!pronunciation::engine_ids().contains(engine))
                throw UsageError(QStringLiteral("未知的评分引擎: %1（可用: %2）")
                                     .arg(engine, pronunciation::engine_ids().join(QStringLiteral(", "))));
        } else {
            positional << args[i];
        }
    }
    reject_options(positional);
    if (positional.size() != 2)
        throw UsageError(QStringLiteral("用法: assess FILE \"参考句子\" [--engine 引擎]"));
    const AssessmentResult result = engine.isEmpty()
                                        ? pronunciation::assess(positional[0], positional[1])
                                        : pronunciation::assess_with(engine, positional[0], positional[1]);
    print_json(nlohmann::ordered_json::parse(
        QJsonDocument(result.to_json()).toJson(QJsonDocument::Compact).toStdString()));
    return CLI_OK;
}
