#include "learning/translation/translate_xiaoniu.h"

#include "learning/online_common.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

namespace translate_xiaoniu {

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const QString api_key = trimmed_setting(load_settings(), "translation_xiaoniu_api_key");
    if (api_key.isEmpty())
        throw AppError(QStringLiteral("未配置小牛翻译 API Key"));
    const QueryItems query = {
        {QStringLiteral("from"), from_lang},
        {QStringLiteral("to"), to_lang},
        {QStringLiteral("src_text"), text},
        {QStringLiteral("apikey"), api_key},
    };
    HttpRequest request;
    request.url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                              QStringLiteral("/NiuTransServer/translation"))
                  + QLatin1Char('?') + QString::fromLatin1(encode_query(query));
    request.connect_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.read_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.max_body_bytes = 4 * 1024 * 1024;

    HttpResponse response;
    try {
        response = http_request(request);
    } catch (const HttpError &e) {
        throw AppError(QStringLiteral("小牛翻译网络请求失败：%1").arg(transport_kind_name(e.kind())));
    }
    if (response.status >= 400)
        throw AppError(QStringLiteral("小牛翻译 HTTP %1").arg(response.status));
    const auto doc = parse_json(response.body);
    if (!doc || !doc->is_object())
        throw AppError(QStringLiteral("小牛翻译返回异常：%1").arg(response_excerpt(response.body, {api_key})));
    if (doc->contains("error_code")) {
        const QString error_msg = doc->contains("error_msg") ? json_as_text((*doc)["error_msg"]) : QString();
        throw AppError(QStringLiteral("小牛翻译失败：%1")
                           .arg(error_msg.isEmpty() ? response_excerpt(response.body, {api_key}) : error_msg));
    }
    return json_text(*doc, "tgt_text").trimmed();
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace translate_xiaoniu
