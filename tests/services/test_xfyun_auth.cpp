/*
 * Checks the date text and the signed address that xfyun_auth produces, the dates against chosen
 * moments and the addresses against complete expected URLs. The moment is an argument to both
 * functions, so the results can be compared with fixed text. main() first puts the process under a
 * foreign locale and time zone, so that a date leaning on the machine's settings comes out wrong.
 */
#include "services/xfyun_auth.h"

#include <QtTest>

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
    // 07:05:09 at eight hours ahead of UTC is 23:05:09 the day before, so the weekday, day, month
    // and year change along with the hour.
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

// Known answers from tests/data/signatures/make_vectors.py (Python's hmac, hashlib, base64 and
// urllib following the service's published description, not this program's code).
void TestXfyunAuth::signed_url_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("url");
    QTest::newRow("translation: POST over https, odd characters in the keys")
        << "POST" << "https" << "ntrans.xfyun.cn" << "/v2/ots" << "key+with/odd=chars" << "secret, with: blanks"
        << QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC)
        << "https://ntrans.xfyun.cn/v2/ots?authorization=YXBpX2tleT0ia2V5K3dpdGgvb2RkPWNoYXJzIiwgYWxnb3JpdGhtPSJobWFj"
           "LXNoYTI1NiIsIGhlYWRlcnM9Imhvc3QgZGF0ZSByZXF1ZXN0LWxpbmUiLCBzaWduYXR1cmU9IjFKUlFrY1lDdEt5UVQzcmE0K3czSkJK"
           "ektjc3JXOHFRbzFPdU50NUR3aUU9Ig%3D%3D&date=Mon%2C+14+Dec+2026+09%3A00%3A00+GMT&host=ntrans.xfyun.cn";
    QTest::newRow("speech: GET handshake over wss")
        << "GET" << "wss" << "iat-api.xfyun.cn" << "/v2/iat" << "0123456789abcdef" << "secretxxxxxxxx2df7900c09xxxxxxxx"
        << QDateTime(QDate(2026, 3, 1), QTime(0, 0, 0), Qt::UTC)
        << "wss://iat-api.xfyun.cn/v2/iat?authorization=YXBpX2tleT0iMDEyMzQ1Njc4OWFiY2RlZiIsIGFsZ29yaXRobT0iaG1hYy1z"
           "aGEyNTYiLCBoZWFkZXJzPSJob3N0IGRhdGUgcmVxdWVzdC1saW5lIiwgc2lnbmF0dXJlPSJLMkF5UEg1QkI4MGNrNmpxSUZWekFnSVAv"
           "RE9SMlE1Rm8waUdhcVBJTndZPSI%3D&date=Sun%2C+01+Mar+2026+00%3A00%3A00+GMT&host=iat-api.xfyun.cn";
}

void TestXfyunAuth::signed_url()
{
    QFETCH(QString, method);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QString, secret);
    QFETCH(QDateTime, moment);
    QFETCH(QString, url);
    // The whole address is compared, so parameter order and escaping count too: blanks in the date
    // become +, and the = signs ending the authorization value become %3D.
    QCOMPARE(xfyun_auth::generate_url(method, scheme, host, path, key, secret, moment), url);
}

// Having its own main(), this test cannot be linked into one executable with the folder runner's
// main().
int main(int argc, char **argv)
{
    // German day and month names would show up in any date formatted with the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // New York is five hours behind UTC in winter, so local time would turn 09:00:00 into
    // 04:00:00. tzset() makes the C library take up the changed TZ.
    qputenv("TZ", "America/New_York");
    tzset();
    QCoreApplication app(argc, argv);
    TestXfyunAuth t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_xfyun_auth.moc"
