#include "learning/translation/xfyun_auth.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

namespace {

struct Parsed {
    QString scheme_host_path;
    QStringList keys;
    QMap<QString, QString> values;
};

Parsed parse(const QString &url)
{
    Parsed p;
    const qsizetype q = url.indexOf(QLatin1Char('?'));
    p.scheme_host_path = url.left(q);
    for (const QString &pair : url.mid(q + 1).split(QLatin1Char('&'))) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        QByteArray value = pair.section(QLatin1Char('='), 1).toLatin1();
        value.replace('+', ' ');
        p.keys.append(key);
        p.values[key] = QUrl::fromPercentEncoding(value);
    }
    return p;
}

} // namespace

class TestXfyunAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dates_are_english_and_utc_data();
    void dates_are_english_and_utc();
    void signed_url_data();
    void signed_url();
};

void TestXfyunAuth::dates_are_english_and_utc_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("date");
    QTest::newRow("utc") << QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC) << "Mon, 14 Dec 2026 09:00:00 GMT";
    QTest::newRow("offset converted") << QDateTime(QDate(2026, 1, 1), QTime(7, 5, 9), QTimeZone(8 * 3600))
                                      << "Wed, 31 Dec 2025 23:05:09 GMT";
    QTest::newRow("sunday") << QDateTime(QDate(2026, 3, 1), QTime(0, 0, 0), Qt::UTC) << "Sun, 01 Mar 2026 00:00:00 GMT";
}

void TestXfyunAuth::dates_are_english_and_utc()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, date);
    QCOMPARE(xfyun_auth::rfc1123_date(moment), date);
}

void TestXfyunAuth::signed_url_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("path");
    QTest::newRow("translation: POST over https") << "POST" << "https" << "/v2/ots";
    QTest::newRow("speech: GET handshake over wss") << "GET" << "wss" << "/v2/iat";
}

void TestXfyunAuth::signed_url()
{
    QFETCH(QString, method);
    QFETCH(QString, scheme);
    QFETCH(QString, path);
    const QString host = QStringLiteral("example.xf-yun.test");
    const QString key = QStringLiteral("key+with/odd=chars");
    const QString secret = QStringLiteral("secret, with: blanks");
    const QDateTime moment(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC);
    const QString url = xfyun_auth::generate_url(method, scheme, host, path, key, secret, moment);

    const Parsed p = parse(url);
    QCOMPARE(p.scheme_host_path, scheme + "://" + host + path);
    QCOMPARE(p.keys, (QStringList{"authorization", "date", "host"}));
    QCOMPARE(p.values["date"], QStringLiteral("Mon, 14 Dec 2026 09:00:00 GMT"));
    QCOMPARE(p.values["host"], host);
    // Blanks as "+", and none of the reserved characters left bare.
    QVERIFY(url.contains(QStringLiteral("date=Mon%2C+14+Dec+2026+09%3A00%3A00+GMT&")));

    const QString origin = QString::fromUtf8(QByteArray::fromBase64(p.values["authorization"].toLatin1()));
    const QString signing = "host: " + host + "\ndate: Mon, 14 Dec 2026 09:00:00 GMT\n" + method + " " + path + " HTTP/1.1";
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signing.toUtf8(), secret.toUtf8(), QCryptographicHash::Sha256).toBase64();
    QCOMPARE(origin, "api_key=\"" + key + "\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\""
                         + QString::fromLatin1(signature) + "\"");
}

int main(int argc, char **argv)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    qputenv("TZ", "America/New_York");
    tzset();
    QCoreApplication app(argc, argv);
    TestXfyunAuth t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_xfyun_auth.moc"
