/*
 * Translates through iFlytek by POSTing Base64 text in a JSON body to a URL that carries the
 * authentication. translate() collects three credentials and an optional host and path, maps the
 * language codes with _language_code(), and has xfyun_auth build the signed URL for the current
 * time. The answer is checked for an error code and then reduced to plain text by result_text().
 * translate_word() wraps the same call for English into Chinese and keeps the first line.
 */
#include "learning/translation/translate_xfyun.h"

#include "services/online_common.h"
#include "services/service_request.h"
#include "services/xfyun_auth.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QUrl>

namespace translate_xfyun {
namespace {

using Json = nlohmann::ordered_json;

// Accepts several answer shapes. A missing or null "data" gives empty text, and a "data" that is
// not an object is itself taken as the text. Otherwise data.result.trans_result.dst is preferred,
// with data.dst used when that is absent or blank.
QString result_text(const Json &doc)
{
    const auto data = doc.find("data");
    if (data == doc.end() || data->is_null())
        return {};
    if (!data->is_object())
        return json_as_text(*data).trimmed();
    QString dst;
    const auto result = data->find("result");
    if (result != data->end() && result->is_object()) {
        const auto trans = result->find("trans_result");
        if (trans != result->end())
            dst = json_text(*trans, "dst").trimmed();
    }
    return dst.isEmpty() ? json_text(*data, "dst").trimmed() : dst;
}

} // namespace

QString _language_code(const QString &lang)
{
    // Trimming and lower-casing come first, so " ZH-Hans " also matches and becomes "cn". Codes
    // outside the Chinese group keep their cleaned form: "EN" becomes "en".
    const QString code = lang.trimmed().toLower();
    // The service names Chinese "cn"; "zh" is refused.
    if (code == QLatin1String("zh") || code == QLatin1String("zh-cn") || code == QLatin1String("zh-hans"))
        return QStringLiteral("cn");
    return code;
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const Settings settings = load_settings();
    const QString app_id = trimmed_setting(settings, "translation_xfyun_app_id");
    const QString api_key = trimmed_setting(settings, "translation_xfyun_api_key");
    const QString api_secret = trimmed_setting(settings, "translation_xfyun_api_secret");
    if (app_id.isEmpty() || api_key.isEmpty() || api_secret.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置讯飞机器翻译 App ID / API Key / API Secret"),
                                  {"translation_xfyun_api_key", "translation_xfyun_api_secret"});
    const QString host_setting = trimmed_setting(settings, "translation_xfyun_host");
    QString path = trimmed_setting(settings, "translation_xfyun_path");
    if (path.isEmpty())
        path = QString::fromLatin1(DEFAULT_PATH);
    // A setting of "v2/ots" is accepted and becomes "/v2/ots".
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));

    // A host from the settings takes the place of the built-in one, but only as the default handed
    // to service_base(). The setting is a bare host name, since the scheme is added here.
    const QString default_base =
        QStringLiteral("https://") + (host_setting.isEmpty() ? QString::fromLatin1(DEFAULT_HOST) : host_setting);
    const QUrl base(service_base(QString::fromLatin1(SERVICE_ID), default_base));
    // The port is kept only when the address names one, so that the signed host matches the one
    // being contacted.
    const QString host = base.port() > 0 ? QStringLiteral("%1:%2").arg(base.host()).arg(base.port()) : base.host();

    // The text is encoded as UTF-8 and then Base64, so "hi" is sent as "aGk=". The app id travels
    // in the body, while the key and secret go only into building the URL.
    Json body = {
        {"common", {{"app_id", app_id.toStdString()}}},
        {"business", {{"from", _language_code(from_lang).toStdString()}, {"to", _language_code(to_lang).toStdString()}}},
        {"data", {{"text", text.toUtf8().toBase64().toStdString()}}},
    };
    // The signature depends on the method, host, path and current time, so the URL is built anew
    // for each request. These values must agree with the request sent below.
    const QString url = xfyun_auth::generate_url(QStringLiteral("POST"), base.scheme(), host, path, api_key,
                                                 api_secret, service_clock::now_utc());
    HttpRequest request = service_request::request(url, TIMEOUT_MS);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());

    service_request::Service service;
    service.name = QStringLiteral("讯飞翻译");
    service.transport_failed = QStringLiteral("讯飞翻译网络请求失败：%1");
    service.kind_only = true;
    service.status_failed = [](int status) { return QStringLiteral("讯飞翻译 HTTP %1").arg(status); };
    service.secrets = {api_key, api_secret};
    // An absent code, the number 0 and the string "0" all count as success. Dereferencing the code
    // in the failure branch is valid because a missing code has already been treated as success.
    service.service_error = [](const Json &answer) {
        const auto code = answer.find("code");
        const bool success = code == answer.end() || (code->is_number() && code->get<double>() == 0)
                             || (code->is_string() && code->get<std::string>() == "0");
        return success ? QString()
                       : QStringLiteral("讯飞翻译失败 %1: %2").arg(json_as_text(*code), json_text(answer, "message"));
    };
    return result_text(service_request::call(service, request));
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace translate_xfyun
