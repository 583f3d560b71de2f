#include "services/xfyun_auth.h"

#include "services/online_common.h"

#include <QMessageAuthenticationCode>

namespace xfyun_auth {

QString rfc1123_date(const QDateTime &moment)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = moment.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
}

QString generate_url(const QString &method, const QString &scheme, const QString &host, const QString &path,
                     const QString &api_key, const QString &api_secret, const QDateTime &moment)
{
    const QString date = rfc1123_date(moment);
    const QString request_line = QStringLiteral("%1 %2 HTTP/1.1").arg(method.toUpper(), path);
    const QString origin = QStringLiteral("host: %1\ndate: %2\n%3").arg(host, date, request_line);
    const QByteArray signature =
        QMessageAuthenticationCode::hash(origin.toUtf8(), api_secret.toUtf8(), QCryptographicHash::Sha256)
            .toBase64();
    const QString authorization_origin =
        QStringLiteral("api_key=\"%1\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\"%2\"")
            .arg(api_key, QString::fromLatin1(signature));
    const QString authorization = QString::fromLatin1(authorization_origin.toUtf8().toBase64());
    const QueryItems query = {
        {QStringLiteral("authorization"), authorization},
        {QStringLiteral("date"), date},
        {QStringLiteral("host"), host},
    };
    return scheme + QStringLiteral("://") + host + path + QLatin1Char('?') + QString::fromLatin1(encode_query(query, true));
}

} // namespace xfyun_auth
