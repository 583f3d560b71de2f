#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <QtTest>

class TestRedact : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void masks_data();
    void masks();
    void configured_keys_are_masked_anywhere_data();
    void configured_keys_are_masked_anywhere();
};

void TestRedact::masks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("appid and Token keep names as written")
        << "GET /t?appid=2015063000000001&Token=abc%2Bdef rest=1 x"
        << "GET /t?appid=***&Token=*** rest=1 x";
    QTest::newRow("value starting with a double quote is untouched")
        << "password=\"hunter2\"" << "password=\"hunter2\"";
    QTest::newRow("x_token masks from token on") << "x_token=abc&b=1" << "x_token=***&b=1";
    QTest::newRow("signature is not sign=") << "signature=abc" << "signature=abc";
    QTest::newRow("stops at quote, paren and blank")
        << "f(api_key=k1) 'secret=s1' authorization=Bearer x"
        << "f(api_key=***) 'secret=***' authorization=*** x";
    QTest::newRow("salt sign access_token passwd") << "salt=1&sign=2&access_token=3&passwd=4"
                                                   << "salt=***&sign=***&access_token=***&passwd=***";
    QTest::newRow("query-string keys of later clients") << "?tok=abc&warrant_id=w1&APIKEY=zz"
                                                        << "?tok=***&warrant_id=***&APIKEY=***";
    QTest::newRow("empty value is not matched") << "token=&x=1" << "token=&x=1";
    QTest::newRow("Chinese text around") << "请求失败 token=秘密 结束" << "请求失败 token=*** 结束";
}

void TestRedact::masks()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(redact_secrets(input), expected);
}

void TestRedact::configured_keys_are_masked_anywhere_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("in a service's own words") << "小牛翻译失败：apikey nt-Key-4242 is invalid"
                                              << "小牛翻译失败：apikey *** is invalid";
    QTest::newRow("inside JSON under any field name") << R"({"detail":"bad key sk-live-998877"})"
                                                      << R"({"detail":"bad key ***"})";
    QTest::newRow("the longer key whole, though it contains the other") << "sk-live-998877-extended"
                                                                          << "***";
    QTest::newRow("short values are not keys") << "abc and abcde stay" << "abc and abcde stay";
}

void TestRedact::configured_keys_are_masked_anywhere()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    set_known_secrets({QStringLiteral("nt-Key-4242"), QStringLiteral(" sk-live-998877 "),
                       QStringLiteral("sk-live-998877-extended"), QStringLiteral("abc"), QStringLiteral("abcde")});
    // Every failure message and every log line goes through one of these.
    QCOMPARE(AppError(input).message(), expected);
    QCOMPARE(redact_secrets(input), expected);
    set_known_secrets({});
    QCOMPARE(AppError(input).message(), input);
}

QTEST_GUILESS_MAIN(TestRedact)
#include "test_redact.moc"
