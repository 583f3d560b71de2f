#include "utils/web_address.h"

#include <QtTest>

class TestWebAddress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void http_address_data();
    void http_address();
};

void TestWebAddress::http_address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https with a path and query") << "https://dl.corvane.test/c.exe?key=1" << true;
    QTest::newRow("http on loopback with a port") << "http://127.0.0.1:9/watch?v=1" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://Example.com/x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("http with no host") << "http://" << false;
    QTest::newRow("scheme with no slashes") << "https:example.com" << false;
    QTest::newRow("no scheme") << "//example.com/x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.com/x" << false;
    QTest::newRow("blank in front") << " https://example.com/" << false;
    QTest::newRow("blank inside") << "https://example.com/a b" << false;
    QTest::newRow("second line riding along") << "https://example.com/\n--exec=x" << false;
}

void TestWebAddress::http_address()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(is_http_address(text), accepted);
    // A link already parsed (a click) is judged the same way, blanks aside.
    if (!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')))
        QCOMPARE(is_http_address(QUrl(text, QUrl::StrictMode)), accepted);
}

QTEST_GUILESS_MAIN(TestWebAddress)
#include "test_web_address.moc"
