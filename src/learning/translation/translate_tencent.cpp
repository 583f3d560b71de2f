/*
 * Translates through Tencent Cloud by POSTing a JSON payload whose exact bytes, host and time are
 * covered by a signature. translate() reads the credentials, builds the payload, takes one
 * timestamp, and hands them to _sign() for the Authorization header. _sign() hashes a canonical
 * form of the request and signs it with a key derived step by step from the secret. Any change to
 * the URL path, the content type or the host must be made in both functions, or the service
 * rejects the signature.
 */
#include "learning/translation/translate_tencent.h"

#include "services/online_common.h"
#include "services/service_request.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace translate_tencent {
namespace {

using Json = nlohmann::ordered_json;

QByteArray sha256_hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Returns raw bytes, because each result serves as the key of the next step; only the final
// signature is turned into hex. Qt's function takes the message first and the key second, the
// reverse of this helper.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// The UTC calendar date of the moment, "YYYY-MM-DD" (not the local date, and no locale).
QString utc_date(qint64 timestamp)
{
    // For 1700000000 this gives "2023-11-14", although clocks in China already show the 15th. A
    // local date would put the wrong day in the signature's scope.
    const QDate d = QDateTime::fromSecsSinceEpoch(timestamp, Qt::UTC).date();
    return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
}

} // namespace

QString _sign(const QString &secret_id, const QString &secret_key, const QString &host, const QByteArray &payload,
              qint64 timestamp)
{
    const QString date = utc_date(timestamp);
    // The parts are the method, the path, an empty query string, the signed headers in lower case
    // and alphabetical order, a blank line, the header list, and the payload hash. Each newline
    // counts, including the empty lines.
    const QByteArray canonical_request = "POST\n/\n\ncontent-type:application/json\nhost:" + host.toUtf8()
                                         + "\n\ncontent-type;host\n" + sha256_hex(payload);
    // For a timestamp on 14 November 2023 the scope is "2023-11-14/tmt/tc3_request". It appears
    // both in the signed text and in the Credential field.
    const QByteArray scope = date.toUtf8() + '/' + SERVICE + "/tc3_request";
    const QByteArray string_to_sign =
        "TC3-HMAC-SHA256\n" + QByteArray::number(timestamp) + '\n' + scope + '\n' + sha256_hex(canonical_request);
    // The signing key is narrowed in turn to the date, the service and the fixed ending, so it is
    // valid only for that day and service.
    const QByteArray k1 = hmac("TC3" + secret_key.toUtf8(), date.toUtf8());
    const QByteArray k2 = hmac(k1, SERVICE);
    const QByteArray k3 = hmac(k2, "tc3_request");
    const QByteArray signature = hmac(k3, string_to_sign).toHex();
    // The arguments are filled in by one call, so a percent sign inside a value is not taken for a
    // placeholder.
    return QStringLiteral("TC3-HMAC-SHA256 Credential=%1/%2, SignedHeaders=content-type;host, Signature=%3")
        .arg(secret_id, QString::fromUtf8(scope), QString::fromLatin1(signature));
}

QString translate(const QString &text, const QString &from_lang, const QString &to_lang)
{
    const Settings settings = load_settings();
    const QString secret_id = trimmed_setting(settings, "translation_tencent_secret_id");
    const QString secret_key = trimmed_setting(settings, "translation_tencent_secret_key");
    if (secret_id.isEmpty() || secret_key.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置腾讯翻译 Secret ID / Secret Key"),
                                  {"translation_tencent_secret_key"});

    const QUrl base(service_base(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE)));
    const QString host = base.port() > 0 ? QStringLiteral("%1:%2").arg(base.host()).arg(base.port()) : base.host();
    const Json payload_json = {
        {"Action", ACTION},         {"Version", VERSION},
        {"Region", REGION},         {"Source", from_lang.toStdString()},
        {"Target", to_lang.toStdString()}, {"ProjectId", 0},
        {"SourceText", text.toStdString()},
    };
    // Signed and sent byte for byte the same.
    const QByteArray payload =
        QByteArray::fromStdString(payload_json.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The clock is read once, because the X-TC-Timestamp header and the signature must carry the
    // same second.
    const qint64 timestamp = service_clock::now_utc().toSecsSinceEpoch();

    // The URL is rebuilt with "/" as its path, which is the path _sign() puts in the canonical
    // request. A path in the configured base is dropped.
    HttpRequest request =
        service_request::request(base.scheme() + QStringLiteral("://") + host + QLatin1Char('/'), TIMEOUT_MS);
    request.method = "POST";
    request.headers = {
        {"Content-Type", "application/json"},
        {"Host", host.toUtf8()},
        {"X-TC-Action", ACTION},
        {"X-TC-Version", VERSION},
        {"X-TC-Timestamp", QByteArray::number(timestamp)},
        {"X-TC-Region", REGION},
        {"Authorization", _sign(secret_id, secret_key, host, payload, timestamp).toUtf8()},
    };
    request.body = payload;

    service_request::Service service;
    service.name = QStringLiteral("腾讯翻译");
    service.transport_failed = QStringLiteral("腾讯翻译请求失败：%1");
    service.status_failed = [](int status) { return QStringLiteral("腾讯翻译请求失败：") + http_status_message(status); };
    service.secrets = {secret_id, secret_key};
    // Tencent nests its errors as Response.Error with a Code and a Message. Where either object is
    // absent, the empty string means no error was reported.
    service.service_error = [](const Json &answer) {
        const auto resp = answer.find("Response");
        if (resp == answer.end() || !resp->is_object())
            return QString();
        const auto error = resp->find("Error");
        if (error == resp->end() || !error->is_object())
            return QString();
        return QStringLiteral("腾讯翻译失败 %1: %2").arg(json_text(*error, "Code"), json_text(*error, "Message"));
    };
    const Json answer = service_request::call(service, request);
    const auto resp = answer.find("Response");
    if (resp == answer.end() || !resp->is_object())
        return {};
    return json_text(*resp, "TargetText").trimmed();
}

QString translate_word(const QString &word)
{
    return first_line(translate(word, QStringLiteral("en"), QStringLiteral("zh")));
}

} // namespace translate_tencent
