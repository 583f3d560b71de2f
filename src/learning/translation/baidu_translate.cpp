/*
 * Sends text to Baidu's translation API as a signed GET request and returns the translated lines
 * joined by newlines. translate() reads the settings on every call, picks a credential pair, signs
 * the query with _build_sign(), passes the request to service_request and unpacks the JSON answer.
 * translate_word() is the same call fixed to English into Chinese and cut to its first line.
 * Failures leave as exceptions.
 */
#include "learning/translation/baidu_translate.h"

#include "services/online_common.h"
#include "services/service_request.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

namespace baidu_translate {

QString _build_sign(const QString &app_id, const QString &query, const QString &salt, const QString &secret)
{
    // The service computes the same digest, so the four parts must stay in this order with nothing
    // between them. The query goes in as raw text; percent-encoding happens later, in
    // encode_query(). With app id "12", query "hi", salt "34567" and secret "k", the MD5 is taken
    // over "12hi34567k".
    const QByteArray origin = (app_id + query + salt + secret).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(origin, QCryptographicHash::Md5).toHex());
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const Settings settings = load_settings();
    QString app_id = trimmed_setting(settings, "baidu_translate_app_id");
    QString secret = trimmed_setting(settings, "baidu_translate_secret");
    // The settings store migrates the pair to its newer names; a learner who filled in only
    // those must not be told the keys are missing.
    if (app_id.isEmpty() || secret.isEmpty()) {
        // Both values are replaced together, so an id stored under one name is never combined with
        // a secret stored under the other.
        app_id = trimmed_setting(settings, "translation_baidu_app_id");
        secret = trimmed_setting(settings, "translation_baidu_secret");
    }
    if (app_id.isEmpty() || secret.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置百度翻译 App ID / Secret"),
                                  {"baidu_translate_secret", "translation_baidu_secret"});

    // The upper bound is exclusive, so the salt runs from 10000 to 99999. This same string must go
    // into both the query and the signature.
    const QString salt = QString::number(QRandomGenerator::global()->bounded(10000, 100000));
    const QueryItems query = {
        {QStringLiteral("q"), text},
        {QStringLiteral("from"), from_lang},
        {QStringLiteral("to"), to_lang},
        {QStringLiteral("appid"), app_id},
        {QStringLiteral("salt"), salt},
        {QStringLiteral("sign"), _build_sign(app_id, text, salt, secret)},
    };
    const QString url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                                    QStringLiteral("/api/trans/vip/translate"))
                        + QLatin1Char('?') + QString::fromLatin1(encode_query(query));
    const HttpRequest request = service_request::request(url, TIMEOUT_MS);

    service_request::Service service;
    service.name = QStringLiteral("百度翻译");
    service.transport_failed = QStringLiteral("百度翻译网络请求失败：%1");
    service.secrets = {app_id, secret};
    // Baidu reports failures inside the JSON body. An empty string here stands for an answer
    // without an error.
    service.service_error = [](const Json &answer) {
        if (!answer.contains("error_code"))
            return QString();
        const Json error_msg = answer.contains("error_msg") ? answer["error_msg"] : Json();
        return QStringLiteral("百度翻译错误 %1: %2").arg(json_as_text(answer["error_code"]), json_as_text(error_msg));
    };
    const Json answer = service_request::call(service, request);
    const auto results = answer.find("trans_result");
    if (results == answer.end() || !results->is_array() || results->empty())
        throw AppError(QStringLiteral("百度翻译结果为空"));
    QStringList lines;
    // An entry without "dst" still adds an empty line, so the translations after it keep their
    // positions.
    for (const auto &item : *results)
        lines.append(item.is_object() && item.contains("dst") ? json_as_text(item["dst"]) : QString());
    return lines.join(QLatin1Char('\n'));
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace baidu_translate
