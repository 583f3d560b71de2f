/*
 * Translates through NiuTrans with a single GET request and returns the trimmed "tgt_text" of the
 * answer. translate() puts the languages, the text and the API key into the query string, and
 * leaves sending and error handling to service_request, guided by the messages and callbacks set
 * here. translate_word() fixes the direction to English into Chinese and keeps the first line.
 */
#include "learning/translation/translate_xiaoniu.h"

#include "services/online_common.h"
#include "services/service_request.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

namespace translate_xiaoniu {

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const QString api_key = trimmed_setting(load_settings(), "translation_xiaoniu_api_key");
    if (api_key.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置小牛翻译 API Key"), {"translation_xiaoniu_api_key"});
    const QueryItems query = {
        {QStringLiteral("from"), from_lang},
        {QStringLiteral("to"), to_lang},
        {QStringLiteral("src_text"), text},
        {QStringLiteral("apikey"), api_key},
    };
    const QString url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                                    QStringLiteral("/NiuTransServer/translation"))
                        + QLatin1Char('?') + QString::fromLatin1(encode_query(query));
    const HttpRequest request = service_request::request(url, TIMEOUT_MS);

    service_request::Service service;
    service.name = QStringLiteral("小牛翻译");
    service.transport_failed = QStringLiteral("小牛翻译网络请求失败：%1");
    service.kind_only = true;
    service.status_failed = [](int status) { return QStringLiteral("小牛翻译 HTTP %1").arg(status); };
    service.secrets = {api_key};
    // The presence of "error_code" alone marks a failure, whatever its value. If "error_msg" is
    // missing or empty, the whole JSON answer is shown instead, so the learner still sees
    // something specific. The replace handler keeps invalid UTF-8 in that answer from throwing
    // while the message is being built.
    service.service_error = [](const Json &answer) {
        if (!answer.contains("error_code"))
            return QString();
        const QString error_msg = answer.contains("error_msg") ? json_as_text(answer["error_msg"]) : QString();
        return QStringLiteral("小牛翻译失败：%1")
            .arg(error_msg.isEmpty() ? QString::fromStdString(answer.dump(-1, ' ', false, Json::error_handler_t::replace))
                                     : error_msg);
    };
    return json_text(service_request::call(service, request), "tgt_text").trimmed();
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace translate_xiaoniu
