#include "utils/update_check.h"

#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/http_client.h"
#include "utils/web_address.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#ifndef CORVANE_UPDATE_BASE
#define CORVANE_UPDATE_BASE "https://updates.example.com"
#endif
#ifndef CORVANE_UPDATE_PLACEHOLDER_HOSTS
#define CORVANE_UPDATE_PLACEHOLDER_HOSTS "example.com"
#endif

namespace {

using UpdateJson = nlohmann::json;

// A manifest problem: the text goes to the learner as it stands.
struct ManifestError {
    QString message;
};

UpdateResult update_error(const QString &message)
{
    UpdateResult r;
    r.status = QStringLiteral("error");
    r.message = message;
    return r;
}

bool is_placeholder_address(const QString &url)
{
    const QStringList hosts = update_placeholder_hosts();
    return std::any_of(hosts.begin(), hosts.end(),
                       [&url](const QString &host) { return url.contains(host, Qt::CaseInsensitive); });
}

// The first UPDATE_MAX_BYTES of the body; whatever follows is never read.
QByteArray fetch_manifest(const QString &url, const QString &current_version, double timeout)
{
    HttpRequest request;
    request.url = url;
    request.user_agent = QStringLiteral("CorvaneDesktop/%1").arg(current_version).toUtf8();
    const double seconds =
        std::isfinite(timeout) && timeout > 0 ? std::min(timeout, 3600.0) : UPDATE_TIMEOUT_S;
    const int timeout_ms = std::max(1, int(seconds * 1000.0));
    request.connect_timeout_ms = timeout_ms;
    request.read_timeout_ms = timeout_ms;
    HttpStream stream(request);
    if (stream.status() < 200 || stream.status() >= 300)
        throw HttpError(HttpError::Kind::Status, http_status_message(stream.status()), stream.status());
    QByteArray body(UPDATE_MAX_BYTES, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < UPDATE_MAX_BYTES) {
        const qint64 n = stream.read(body.data() + filled, UPDATE_MAX_BYTES - filled);
        if (n <= 0)
            break;
        filled += n;
    }
    body.truncate(filled);
    return body;
}

UpdateJson parse_manifest(const QByteArray &body)
{
    UpdateJson doc;
    try {
        doc = UpdateJson::parse(body.constData(), body.constData() + body.size());
    } catch (const UpdateJson::parse_error &e) {
        throw ManifestError{QStringLiteral("update.json 不是有效的 JSON（第 %1 字节附近）").arg(e.byte)};
    }
    if (!doc.is_object())
        throw ManifestError{QStringLiteral("update.json 顶层不是对象")};
    return doc;
}

// A number would already have lost its trailing zero (1.70 reads as 1.7), so only text counts.
QString manifest_version(const UpdateJson &doc)
{
    const auto it = doc.find("version");
    if (it == doc.end())
        throw ManifestError{QStringLiteral("update.json 缺少 version 字段")};
    if (!it->is_string())
        throw ManifestError{QStringLiteral("update.json 的 version 必须是文本（例如 \"1.70\"）")};
    const QString version = QString::fromStdString(it->get<std::string>()).trimmed();
    if (version.isEmpty())
        throw ManifestError{QStringLiteral("update.json 缺少 version 字段")};
    return version;
}

QString manifest_text(const UpdateJson &doc, const char *key)
{
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

UpdateResult judge_manifest(const UpdateJson &doc, const QString &current_version)
{
    UpdateResult r;
    r.version = manifest_version(doc);
    if (!is_newer(r.version, current_version)) {
        r.status = QStringLiteral("latest");
        return r;
    }
    r.download_url = manifest_text(doc, "download_url");
    if (!is_http_download_url(r.download_url))
        throw ManifestError{QStringLiteral("update.json 的 download_url 不合法")};
    r.status = QStringLiteral("available");
    r.changelog = manifest_text(doc, "changelog");
    const auto force = doc.find("force");
    r.force = force != doc.end() && force->is_boolean() && force->get<bool>();
    return r;
}

} // namespace

QString UPDATE_JSON_URL()
{
    return service_url(QStringLiteral("update"), QStringLiteral(CORVANE_UPDATE_BASE),
                       QStringLiteral("update.json"));
}

QStringList update_placeholder_hosts()
{
    return QStringLiteral(CORVANE_UPDATE_PLACEHOLDER_HOSTS)
        .split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts);
}

std::optional<QList<qint64>> parse_version(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    QString rest = text.trimmed();
    while (rest.startsWith(QLatin1Char('V'), Qt::CaseInsensitive))
        rest.remove(0, 1);
    if (!shape.match(rest).hasMatch())
        return std::nullopt;
    QList<qint64> groups;
    for (const QString &group : rest.split(QLatin1Char('.'))) {
        bool ok = false;
        groups.append(group.toLongLong(&ok));
        if (!ok)
            return std::nullopt; // too many digits to be a version of ours
    }
    return groups;
}

bool is_newer(const QString &remote, const QString &current)
{
    const auto r = parse_version(remote);
    const auto c = parse_version(current);
    return r && c && std::lexicographical_compare(c->begin(), c->end(), r->begin(), r->end());
}

bool is_http_download_url(const QString &url)
{
    return is_http_address(url.trimmed());
}

UpdateResult check_update(const QString &current_version, const QString &url, double timeout)
{
    try {
        const QString address = url.isEmpty() ? UPDATE_JSON_URL() : url;
        if (is_placeholder_address(address)) {
            UpdateResult r;
            r.status = QStringLiteral("unconfigured");
            return r;
        }
        return judge_manifest(parse_manifest(fetch_manifest(address, current_version, timeout)),
                              current_version);
    } catch (const ManifestError &e) {
        return update_error(e.message);
    } catch (...) {
        return update_error(current_exception_message());
    }
}

nlohmann::ordered_json update_result_json(const UpdateResult &result)
{
    nlohmann::ordered_json out;
    out["status"] = result.status.toStdString();
    if (result.status == QLatin1String("available")) {
        out["version"] = result.version.toStdString();
        out["download_url"] = result.download_url.toStdString();
        out["changelog"] = result.changelog.toStdString();
        out["force"] = result.force;
    } else if (result.status == QLatin1String("latest")) {
        out["version"] = result.version.toStdString();
    } else if (result.status == QLatin1String("error")) {
        out["message"] = result.message.toStdString();
    }
    return out;
}
