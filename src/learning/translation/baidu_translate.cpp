#include "learning/translation/baidu_translate.h"

#include "learning/online_common.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

namespace baidu_translate {

QString _build_sign(const QString &app_id, const QString &query, const QString &salt, const QString &secret)
{
    const QByteArray origin = (app_id + query + salt + secret).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(origin, QCryptographicHash::Md5).toHex());
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const Settings settings = load_settings();
    const QString app_id = trimmed_setting(settings, "baidu_translate_app_id");
    const QString secret = trimmed_setting(settings, "baidu_translate_secret");
    if (app_id.isEmpty() || secret.isEmpty())
        throw AppError(QStringLiteral("未配置百度翻译 App ID / Secret"));

    const QString salt = QString::number(QRandomGenerator::global()->bounded(10000, 100000));
    const QueryItems query = {
        {QStringLiteral("q"), text},
        {QStringLiteral("from"), from_lang},
        {QStringLiteral("to"), to_lang},
        {QStringLiteral("appid"), app_id},
        {QStringLiteral("salt"), salt},
        {QStringLiteral("sign"), _build_sign(app_id, text, salt, secret)},
    };
    HttpRequest request;
    request.url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                              QStringLiteral("/api/trans/vip/translate"))
                  + QLatin1Char('?') + QString::fromLatin1(encode_query(query));
    request.connect_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.read_timeout_ms = service_clock::timeout_ms(TIMEOUT_MS);
    request.max_body_bytes = 4 * 1024 * 1024;

    HttpResponse response;
    try {
        response = http_request(request);
    } catch (const HttpError &e) {
        throw AppError(QStringLiteral("百度翻译网络请求失败：%1").arg(e.message()));
    }
    const auto doc = parse_json(response.body);
    if (!doc || !doc->is_object()) {
        const QString shown = response_excerpt(response.body, {app_id, secret});
        throw AppError(QStringLiteral("百度翻译返回异常：%1")
                           .arg(shown.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status) : shown));
    }
    if (doc->contains("error_code")) {
        const auto &error_msg = doc->contains("error_msg") ? (*doc)["error_msg"] : nlohmann::ordered_json();
        throw AppError(QStringLiteral("百度翻译错误 %1: %2")
                           .arg(json_as_text((*doc)["error_code"]), json_as_text(error_msg)));
    }
    const auto results = doc->find("trans_result");
    if (results == doc->end() || !results->is_array() || results->empty())
        throw AppError(QStringLiteral("百度翻译结果为空"));
    QStringList lines;
    for (const auto &item : *results)
        lines.append(item.is_object() && item.contains("dst") ? json_as_text(item["dst"]) : QString());
    return lines.join(QLatin1Char('\n'));
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace baidu_translate
