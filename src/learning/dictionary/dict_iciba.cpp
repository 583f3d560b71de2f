#include "learning/dictionary/dict_iciba.h"

#include "learning/dictionary/dict_page.h"
#include "services/online_common.h"
#include "utils/endpoints.h"

#include <QRegularExpression>

namespace dict_iciba {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char *SOURCE = "iciba";

QString trimmed_text(const Json &object, const char *key)
{
    return json_text(object, key).trimmed();
}

// Non-empty list of the texts of `means`: plain strings, or the `word_mean` of each object.
QStringList mean_texts(const Json &means, bool objects)
{
    QStringList texts;
    if (!means.is_array())
        return texts;
    for (const Json &mean : means) {
        if (objects)
            texts.append(mean.is_object() && mean.contains("word_mean") ? json_as_text(mean["word_mean"])
                                                                         : QString());
        else
            texts.append(json_as_text(mean));
    }
    return texts;
}

QStringList part_lines(const Json &parts, const char *name_key, bool objects)
{
    QStringList lines;
    if (!parts.is_array())
        return lines;
    for (const Json &part : parts) {
        if (!part.is_object())
            continue;
        const QString name = trimmed_text(part, name_key);
        const QStringList means = mean_texts(part.contains("means") ? part["means"] : Json(), objects);
        if (!name.isEmpty() && !means.isEmpty())
            lines.append(name + QLatin1Char(' ') + means.join(QStringLiteral(", ")));
    }
    return lines;
}

const Json &child(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        throw PageFailure{QStringLiteral("解析页面数据失败：缺少字段 %1").arg(QString::fromLatin1(key))};
    return object[key];
}

} // namespace

DictionaryEntry _parse_page(const QString &word, const QString &html)
{
    thread_local const QRegularExpression data_pattern(
        QStringLiteral("<script id=\"__NEXT_DATA__\"[^>]*>(.*?)</script>"),
        QRegularExpression::DotMatchesEverythingOption);
    try {
        const auto match = data_pattern.match(html);
        if (!match.hasMatch())
            throw PageFailure{QStringLiteral("页面未包含词典数据")};
        const auto data = parse_json(match.captured(1).toUtf8());
        if (!data)
            throw PageFailure{QStringLiteral("解析页面数据失败：数据不是有效的 JSON")};
        const Json &word_info =
            child(child(child(child(child(*data, "props"), "pageProps"), "initialReduxState"), "word"), "wordInfo");

        // The page spells the key "baesInfo".
        Json base = Json::object();
        if (word_info.is_object() && word_info.contains("baesInfo") && word_info["baesInfo"].is_object()) {
            const Json &symbols = word_info["baesInfo"].contains("symbols") ? word_info["baesInfo"]["symbols"] : Json();
            if (symbols.is_array() && !symbols.empty() && symbols[0].is_object())
                base = symbols[0];
        }
        QStringList lines = part_lines(base.contains("parts") ? base["parts"] : Json(), "part", false);
        if (lines.isEmpty() && word_info.is_object() && word_info.contains("bidec")
            && word_info["bidec"].is_object() && word_info["bidec"].contains("parts"))
            lines = part_lines(word_info["bidec"]["parts"], "part_name", true);
        if (lines.isEmpty())
            throw PageFailure{QStringLiteral("未找到释义")};
        return page_record(word, json_text(base, "ph_en"), json_text(base, "ph_am"),
                           lines.join(QLatin1Char('\n')), SOURCE);
    } catch (const PageFailure &failure) {
        return page_error_record(word, failure.reason, SOURCE);
    }
}

DictionaryEntry lookup(const QString &raw_word)
{
    const QString word = raw_word.trimmed().toLower();
    if (word.isEmpty())
        return page_error_record(word, QStringLiteral("请输入单词"), SOURCE);
    try {
        const QString url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                                        QStringLiteral("/word?w=") + QString::fromLatin1(percent_encode(word)));
        return _parse_page(word, QString::fromUtf8(fetch_dictionary_page(url, TIMEOUT_MS)));
    } catch (const PageFailure &failure) {
        return page_error_record(word, failure.reason, SOURCE);
    }
}

} // namespace dict_iciba
