#include "services/online_common.h"

#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>
#include <QUrl>
#include <QStringList>

#include <algorithm>

QByteArray percent_encode(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

QByteArray form_encode(const QString &value)
{
    return percent_encode(value).replace("%20", "+");
}

QByteArray encode_query(const QueryItems &items, bool form)
{
    QByteArray out;
    for (const auto &[key, value] : items) {
        if (!out.isEmpty())
            out += '&';
        out += (form ? form_encode(key) : percent_encode(key)) + '='
               + (form ? form_encode(value) : percent_encode(value));
    }
    return out;
}

QByteArray path_segment(const QString &word)
{
    QByteArray encoded = percent_encode(word);
    if (!encoded.isEmpty() && encoded.count('.') == encoded.size())
        encoded.replace(".", "%2E");
    return encoded;
}

QString trimmed_setting(const Settings &settings, const char *key)
{
    return setting_string(settings, key).trimmed();
}

void throw_missing_credentials(const QString &missing, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        if (credential_unreadable(QString::fromLatin1(key)))
            throw AppError(QString::fromUtf8(UNREADABLE_CREDENTIAL_MESSAGE));
    throw AppError(missing);
}

QString first_line(const QString &text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

std::optional<nlohmann::ordered_json> parse_json(const QByteArray &body)
{
    auto parsed =
        nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

QString json_text(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

QString json_as_text(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString transport_kind_name(HttpError::Kind kind)
{
    using K = HttpError::Kind;
    switch (kind) {
    case K::ConnectTimeout:
        return QStringLiteral("连接超时");
    case K::ReadTimeout:
    case K::Timeout:
        return QStringLiteral("请求超时");
    case K::Resolve:
        return QStringLiteral("域名解析失败");
    case K::Connect:
        return QStringLiteral("连接失败");
    case K::Proxy:
        return QStringLiteral("代理错误");
    case K::Tls:
        return QStringLiteral("TLS 错误");
    case K::TooLarge:
        return QStringLiteral("响应过大");
    case K::Aborted:
        return QStringLiteral("请求已取消");
    case K::Status:
        return QStringLiteral("HTTP 错误");
    case K::Other:
        break;
    }
    return QStringLiteral("网络错误");
}

QString response_excerpt(const QByteArray &body, const QStringList &secrets)
{
    thread_local const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
    thread_local const QRegularExpression json_secret(
        QStringLiteral("(\"(?:apikey|api_key|appid|app_id|sign|salt|secret\\w*|token|authorization)\"\\s*:\\s*)\"[^\"]*\""),
        QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromUtf8(body.left(4096)).simplified();
    text.replace(address, QStringLiteral("[地址已隐藏]"));
    text.replace(json_secret, QStringLiteral("\\1\"***\""));
    return masked_excerpt(text, secrets);
}

QString mask_secrets(const QString &text, const QStringList &secrets)
{
    QStringList given;
    for (const QString &secret : secrets)
        if (!secret.isEmpty() && !given.contains(secret))
            given.append(secret);
    std::stable_sort(given.begin(), given.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString &secret : given)
        out.replace(secret, QStringLiteral("***"));
    return redact_secrets(out);
}

QString masked_excerpt(const QString &text, const QStringList &secrets)
{
    QString out = mask_secrets(text, secrets);
    if (out.size() > 200)
        out = out.left(200) + QStringLiteral("…");
    return out;
}
