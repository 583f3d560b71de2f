/*
 * Translates through DeepL's form-encoded POST endpoint and returns one trimmed line per
 * translation in the answer. translate() chooses the Free or Pro host from the settings, sends the
 * request with a possible second try through the proxy, and then parses the answer as a separate
 * step. translate_word() reuses it for English into Chinese and keeps the first line.
 */
#include "learning/translation/translate_deepl.h"

#include "services/online_common.h"
#include "services/service_request.h"
#include "utils/endpoints.h"

#include <QStringList>

namespace translate_deepl {

QString _target_lang(const QString &to_lang)
{
    const QString lower = to_lang.toLower();
    // Other regional codes keep their region: "en-us" becomes "EN-US" and "zh-tw" becomes "ZH-TW".
    if (lower == QLatin1String("zh") || lower == QLatin1String("zh-cn"))
        return QStringLiteral("ZH");
    return to_lang.toUpper();
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const Settings settings = load_settings();
    const QString api_key = trimmed_setting(settings, "translation_deepl_api_key");
    if (api_key.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置 DeepL API Key"), {"translation_deepl_api_key"});
    // Free is the default passed for this setting. Free and Pro keys are served by different
    // hosts, so a Pro key needs the setting turned off.
    const bool is_free = setting_bool(settings, "translation_deepl_is_free", true);

    const QString url = is_free ? service_url(QString::fromLatin1(FREE_SERVICE_ID), QString::fromLatin1(FREE_BASE),
                                              QStringLiteral("/v2/translate"))
                                : service_url(QString::fromLatin1(PRO_SERVICE_ID), QString::fromLatin1(PRO_BASE),
                                              QStringLiteral("/v2/translate"));
    HttpRequest request = service_request::request(url, TIMEOUT_MS);
    request.method = "POST";
    request.headers = {
        {"Authorization", "DeepL-Auth-Key " + api_key.toUtf8()},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
    request.body = encode_query({{QStringLiteral("text"), text},
                                 {QStringLiteral("source_lang"), from_lang.toUpper()},
                                 {QStringLiteral("target_lang"), _target_lang(to_lang)}},
                                true);

    service_request::Service service;
    service.name = QStringLiteral("DeepL 翻译");
    service.transport_failed = QStringLiteral("DeepL 翻译请求失败：%1");
    service.status_failed = [](int status) { return QStringLiteral("DeepL 翻译请求失败：") + http_status_message(status); };
    service.secrets = {api_key};
    // Sending is split from reading here because the proxy retry wraps only the transfer. The
    // direct try has 10 seconds, and the proxied one gets 15.
    const HttpResponse response =
        service_request::send_with_proxy_retry(service, request, PROXIED_TIMEOUT_MS, QStringLiteral("DeepL 翻译请求失败（经代理重试）：%1"));
    const Json answer = service_request::read_answer(service, response);
    const auto translations = answer.find("translations");
    // An empty list is raised as an error rather than returned as blank text, so a caller with a
    // fallback can move on to it.
    if (translations == answer.end() || !translations->is_array() || translations->empty())
        throw AppError(QStringLiteral("DeepL 翻译结果为空"));
    QStringList lines;
    for (const auto &item : *translations)
        lines.append(json_text(item, "text").trimmed());
    return lines.join(QLatin1Char('\n'));
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace translate_deepl
