/*
 * Checks the helpers that build request text and clean up service messages: percent and form
 * encoding, query and path assembly, response excerpts, first lines and secret masking. QtTest
 * fills a table from each slot ending in _data, then runs the slot of the same name once per row,
 * so a new case is usually just a new row. The slots share no state, so their order does not
 * matter.
 */
#include "services/online_common.h"

#include <QtTest>

class TestOnlineCommon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodings_data();
    void encodings();
    void query_keeps_its_order();
    void excerpts_hide_addresses_and_secrets_data();
    void excerpts_hide_addresses_and_secrets();
    void first_line_data();
    void first_line();
    void secrets_masked_data();
    void secrets_masked();
};

void TestOnlineCommon::encodings_data()
{
    QTest::addColumn<QString>("value");
    // A bare literal in a row is stored as a QString read from UTF-8, so the byte columns need an
    // explicit QByteArray to match their declared type.
    QTest::addColumn<QByteArray>("percent");
    QTest::addColumn<QByteArray>("form");
    // The characters that silently change a signed value when left as they are.
    QTest::newRow("reserved") << "a+b c,d:e/f=g&h?i#j" << QByteArray("a%2Bb%20c%2Cd%3Ae%2Ff%3Dg%26h%3Fi%23j")
                              << QByteArray("a%2Bb+c%2Cd%3Ae%2Ff%3Dg%26h%3Fi%23j");
    QTest::newRow("base64") << "ab+/cd==" << QByteArray("ab%2B%2Fcd%3D%3D") << QByteArray("ab%2B%2Fcd%3D%3D");
    QTest::newRow("unreserved") << "Az09-._~" << QByteArray("Az09-._~") << QByteArray("Az09-._~");
    // Each UTF-8 byte is escaped by itself: é is C3 A9 and gives %C3%A9. Only the blank differs
    // between the two forms.
    QTest::newRow("utf-8") << "你好 é" << QByteArray("%E4%BD%A0%E5%A5%BD%20%C3%A9")
                           << QByteArray("%E4%BD%A0%E5%A5%BD+%C3%A9");
    QTest::newRow("date") << "Mon, 14 Dec 2026 09:00:00 GMT" << QByteArray("Mon%2C%2014%20Dec%202026%2009%3A00%3A00%20GMT")
                          << QByteArray("Mon%2C+14+Dec+2026+09%3A00%3A00+GMT");
}

void TestOnlineCommon::encodings()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, percent);
    QFETCH(QByteArray, form);
    QCOMPARE(percent_encode(value), percent);
    QCOMPARE(form_encode(value), form);
    // Only the percent form is decoded back: fromPercentEncoding leaves + alone, so the form text
    // "a%2Bb+c" would return as "a+b+c", its blank lost.
    QCOMPARE(QUrl::fromPercentEncoding(percent), value);
}

void TestOnlineCommon::query_keeps_its_order()
{
    // The keys are deliberately unsorted: a sorted container would send a, m, z.
    const QueryItems items = {{"z", "1"}, {"a", "x y"}, {"m", "+"}};
    QCOMPARE(encode_query(items), QByteArray("z=1&a=x%20y&m=%2B"));
    // With true, the blank in "x y" becomes + while a literal + stays %2B, so the two remain
    // distinct.
    QCOMPARE(encode_query(items, true), QByteArray("z=1&a=x+y&m=%2B"));
    // A path segment never becomes a step up or a second segment.
    QCOMPARE(path_segment(QStringLiteral("..")), QByteArray("%2E%2E"));
    QCOMPARE(path_segment(QStringLiteral(".")), QByteArray("%2E"));
    // Dots are escaped only when they make up the whole segment; in "../etc" the escaped slash
    // already keeps it a single segment.
    QCOMPARE(path_segment(QStringLiteral("e.g.")), QByteArray("e.g."));
    QCOMPARE(path_segment(QStringLiteral("../etc")), QByteArray("..%2Fetc"));
}

void TestOnlineCommon::excerpts_hide_addresses_and_secrets_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("present");
    QTest::newRow("proxy page echoing the request")
        << QByteArray("<h1>502</h1> upstream https://api.example/translate?q=hi&appid=A1&salt=12345&sign=S2 failed")
        << QStringList{"api.example", "A1", "S2", "12345"} << "upstream";
    QTest::newRow("JSON echoing the key") << QByteArray(R"({"apikey":"K3","error_code":"13001"})")
                                          << QStringList{"K3"} << "13001";
    QTest::newRow("a known secret anywhere") << QByteArray("denied for user SECRET-VALUE-9") << QStringList{"SECRET-VALUE-9"}
                                             << "denied";
}

void TestOnlineCommon::excerpts_hide_addresses_and_secrets()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, absent);
    QFETCH(QString, present);
    // Only the last row's secret is passed in; A1, S2 and K3 must be hidden by the text around
    // them.
    const QString shown = response_excerpt(body, {QStringLiteral("SECRET-VALUE-9")});
    for (const QString &part : absent)
        QVERIFY2(!shown.contains(part), qPrintable(shown));
    // Without this, an excerpt that hid everything would pass.
    QVERIFY2(shown.contains(present), qPrintable(shown));
    // Long answers are cut.
    QCOMPARE(response_excerpt(QByteArray(1000, 'x')).size(), 201);
}

void TestOnlineCommon::first_line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("two lines") << " 你好 \n世界" << "你好";
    QTest::newRow("carriage returns") << "一\r\n二" << "一";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("leading break") << "\n第二行" << "";
}

void TestOnlineCommon::first_line()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    // The :: is needed: inside the class the plain name finds the slot, which takes no arguments.
    QCOMPARE(::first_line(text), line);
}

void TestOnlineCommon::secrets_masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("masked");
    QTest::newRow("empty text") << "" << QStringList{"sk-123456"} << "";
    // An empty search text matches at every position, so it must be skipped or the masks would
    // fill the message.
    QTest::newRow("empty secret ignored") << "nothing to hide" << QStringList{""} << "nothing to hide";
    QTest::newRow("short secret still masked") << "id k1 refused" << QStringList{"k1"} << "id *** refused";
    // The shorter secret is listed first: replacing in list order would leave "***def" and show
    // part of the longer one.
    QTest::newRow("secret containing another goes whole")
        << "echo abcdef" << QStringList{"abc", "abcdef"} << "echo ***";
    // No secrets are listed, so api_key and sign are found by parameter name, while q=hi stays
    // readable.
    QTest::newRow("key in an address query")
        << "GET https://x.test/t?q=hi&api_key=K9&sign=S1 failed" << QStringList{}
        << "GET https://x.test/t?q=hi&api_key=***&sign=*** failed";
    QTest::newRow("parameter name in capitals") << "TOKEN=abc rest" << QStringList{} << "TOKEN=*** rest";
    QTest::newRow("secret with reserved characters")
        << "echo iseSecret,77:zz back" << QStringList{"iseSecret,77:zz"} << "echo *** back";
}

// The one masking every online client's messages go through.
void TestOnlineCommon::secrets_masked()
{
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    QFETCH(QString, masked);
    QCOMPARE(mask_secrets(text, secrets), masked);
}

QTEST_GUILESS_MAIN(TestOnlineCommon)
#include "test_online_common.moc"
