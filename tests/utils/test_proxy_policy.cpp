#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "utils/proxy_policy.h"

#include <QtTest>

class TestProxyPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
};

void TestProxyPolicy::policy_data()
{
    QTest::addColumn<QByteArray>("settings_file");   // empty: no file
    QTest::addColumn<bool>("applied");
    QTest::newRow("no settings file: on by default") << QByteArray() << true;
    QTest::newRow("switched on") << QByteArray(R"({"disable_system_proxy": true})") << true;
    QTest::newRow("switched off") << QByteArray(R"({"disable_system_proxy": false})") << false;
    QTest::newRow("corrupt settings: as if on") << QByteArray("{oops") << true;
}

void TestProxyPolicy::policy()
{
    QFETCH(QByteArray, settings_file);
    QFETCH(bool, applied);
    TempHome home;
    if (!settings_file.isEmpty()) {
        QDir().mkpath(home.data());
        QFile f(home.data("settings.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings_file);
    }
    const QList<QByteArray> names = {"HTTP_PROXY", "https_proxy", "All_Proxy", "socks_proxy", "FTP_PROXY"};
    for (const QByteArray &n : names)
        qputenv(n.constData(), "http://127.0.0.1:7890");
    qputenv("NO_PROXYISH", "kept");
    qunsetenv("NO_PROXY");

    QCOMPARE(apply_proxy_setting(), applied);
    for (const QByteArray &n : names)
        QCOMPARE(qEnvironmentVariableIsSet(n.constData()), !applied);
    QCOMPARE(qgetenv("NO_PROXY"), applied ? QByteArray("*") : QByteArray());
    QCOMPARE(qgetenv("NO_PROXYISH"), QByteArray("kept"));
    for (const QByteArray &n : names)
        qunsetenv(n.constData());
}

QTEST_GUILESS_MAIN(TestProxyPolicy)
#include "test_proxy_policy.moc"
