#include "fakes/fake_tcp_server.h"
#include "fakes/temp_home.h"
#include "utils/proxy_discovery.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char *PROXY_VARS[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                            "http_proxy",  "ALL_PROXY",   "all_proxy"};

QString loopback(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

void write_file(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

} // namespace

class TestProxyDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void normalise_data();
    void normalise();
    void desktop_settings_data();
    void desktop_settings();
    void desktop_sources_are_read();
    void connect_test_data();
    void connect_test();
    void connect_test_gives_up_on_silence();
    void explicit_value_first_then_environment();
    void scan_finds_proxy_on_injected_port();
    void hit_is_cached_for_30_seconds();
    void miss_is_cached_for_5_seconds();
    void changed_source_bypasses_cache();
    void requests_proxies();

private:
    std::unique_ptr<TempHome> home_;
    QTemporaryDir config_;
    double clock_ = 1000.0;
};

void TestProxyDiscovery::init()
{
    home_ = std::make_unique<TempHome>();
    for (const char *name : PROXY_VARS)
        qunsetenv(name);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("XDG_CURRENT_DESKTOP", "");
    _set_proxy_scan_ports(QList<int>{});
    clock_ = 1000.0;
    _set_proxy_clock([this] { return clock_; });
    clear_proxy_cache();
}

void TestProxyDiscovery::cleanup()
{
    _set_proxy_scan_ports(std::nullopt);
    _set_proxy_clock({});
    clear_proxy_cache();
    QFile::remove(config_.path() + "/kioslaverc");
    home_.reset();
}

void TestProxyDiscovery::normalise_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("plain") << "127.0.0.1:7890"
                           << "127.0.0.1:7890";
    QTest::newRow("scheme and slash") << "http://127.0.0.1:7890/"
                                      << "127.0.0.1:7890";
    QTest::newRow("trimmed, host lower-cased") << "  http://Proxy.LAN:8080/path "
                                               << "proxy.lan:8080";
    QTest::newRow("socks5") << "socks5://127.0.0.1:7891"
                            << "";
    QTest::newRow("https") << "https://127.0.0.1:7890"
                           << "";
    QTest::newRow("no port") << "127.0.0.1"
                             << "";
    QTest::newRow("port 0") << "127.0.0.1:0"
                            << "";
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "";
    QTest::newRow("port not a number") << "127.0.0.1:abc"
                                       << "";
    QTest::newRow("ipv6") << "http://[::1]:7890"
                          << "[::1]:7890";
    QTest::newRow("user and password") << "http://alice:s3cret@127.0.0.1:7890"
                                       << "alice:s3cret@127.0.0.1:7890";
    QTest::newRow("user only") << "bob@127.0.0.1:7890"
                               << "bob@127.0.0.1:7890";
    QTest::newRow("blank") << "   "
                           << "";
}

void TestProxyDiscovery::normalise()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_normalise_proxy(text).value_or(QString()), expected);
}

void TestProxyDiscovery::desktop_settings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kde https before http")
        << "kde"
        << "[General]\nx=1\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 "
           "7890\nhttpsProxy=http://127.0.0.1 7891\n"
        << "127.0.0.1:7891";
    QTest::newRow("kde http only, colon form") << "kde"
                                               << "[Proxy Settings]\nhttpProxy=http://127.0.0.1:7890\n"
                                               << "127.0.0.1:7890";
    QTest::newRow("kde socks only") << "kde"
                                    << "[Proxy Settings]\nsocksProxy=socks://127.0.0.1 1080\n"
                                    << "";
    QTest::newRow("kde other section") << "kde"
                                       << "[Other]\nhttpProxy=http://127.0.0.1 7890\n"
                                       << "";
    QTest::newRow("gnome https")
        << "gnome"
        << "org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.http host '127.0.0.1'\n"
           "org.gnome.system.proxy.http port 7890\norg.gnome.system.proxy.https host '127.0.0.1'\n"
           "org.gnome.system.proxy.https port 7891\n"
        << "127.0.0.1:7891";
    QTest::newRow("gnome http with credentials")
        << "gnome"
        << "org.gnome.system.proxy.http host 'proxy.lan'\norg.gnome.system.proxy.http port 3128\n"
           "org.gnome.system.proxy.http use-authentication true\norg.gnome.system.proxy.http "
           "authentication-user 'ann'\n"
           "org.gnome.system.proxy.http authentication-password 'pw'\norg.gnome.system.proxy.https host ''\n"
           "org.gnome.system.proxy.https port 0\n"
        << "ann:pw@proxy.lan:3128";
    QTest::newRow("gnome defaults")
        << "gnome"
        << "org.gnome.system.proxy.http host ''\norg.gnome.system.proxy.http port 8080\n"
           "org.gnome.system.proxy.socks host '127.0.0.1'\norg.gnome.system.proxy.socks port 1080\n"
        << "";
}

void TestProxyDiscovery::desktop_settings()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const auto got = kind == "kde" ? _parse_kioslaverc(text) : _parse_gsettings_proxy(text);
    QCOMPARE(got.value_or(QString()), expected);
}

void TestProxyDiscovery::desktop_sources_are_read()
{
    // KDE's file under XDG_CONFIG_HOME.
    write_file(config_.path() + "/kioslaverc", "[Proxy Settings]\nhttpProxy=http://127.0.0.1 7333\n");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    QCOMPARE(_read_desktop_proxy().value_or(QString()), QString("127.0.0.1:7333"));
    QFile::remove(config_.path() + "/kioslaverc");

    // GNOME through the gsettings program found on PATH.
    QTemporaryDir bin;
    write_file(bin.path() + "/gsettings",
               "#!/bin/sh\n[ \"$1 $2\" = \"list-recursively org.gnome.system.proxy\" ] || exit 3\n"
               "echo \"org.gnome.system.proxy.http host '127.0.0.1'\"\necho 'org.gnome.system.proxy.http "
               "port 7444'\n",
               true);
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + old_path);
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const auto got = _read_desktop_proxy();
    qputenv("PATH", old_path);
    QCOMPARE(got.value_or(QString()), QString("127.0.0.1:7444"));
}

void TestProxyDiscovery::connect_test_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<bool>("expected");
    QTest::newRow("200") << QByteArray("HTTP/1.1 200 Connection established\r\n\r\n") << false << true;
    QTest::newRow("http/1.0 204") << QByteArray("HTTP/1.0 204 OK\r\n\r\n") << false << true;
    QTest::newRow("403") << QByteArray("HTTP/1.1 403 Forbidden\r\n\r\n") << false << false;
    QTest::newRow("socks greeting") << QByteArray("\x05\xff", 2) << false << false;
    QTest::newRow("one word") << QByteArray("HTTP/1.1\r\n") << false << false;
    QTest::newRow("407 without credentials")
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n") << false << false;
    QTest::newRow("407 with credentials")
        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n") << true << true;
}

void TestProxyDiscovery::connect_test()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, credentials);
    QFETCH(bool, expected);
    FakeTcpServer proxy(reply.toStdString());
    const QString candidate = (credentials ? QString("u:p@") : QString()) + loopback(proxy.port());
    QCOMPARE(_is_http_proxy(candidate), expected);
    const std::string request = proxy.first_request();
    QVERIFY(request.rfind("CONNECT ", 0) == 0);
    QVERIFY(request.find(":443 HTTP/1.1\r\n") != std::string::npos);
    QVERIFY(request.find("Proxy-Connection: close\r\n") != std::string::npos);
    // The learner's credentials never leave in the test.
    QVERIFY(request.find("Proxy-Authorization") == std::string::npos);
    QVERIFY(!_is_http_proxy(loopback(FakeTcpServer::closed_port())));
}

void TestProxyDiscovery::connect_test_gives_up_on_silence()
{
    FakeTcpServer silent("");
    QElapsedTimer t;
    t.start();
    QVERIFY(!_is_http_proxy(loopback(silent.port()), 200));
    QVERIFY(t.elapsed() < 1500);
}

void TestProxyDiscovery::explicit_value_first_then_environment()
{
    FakeTcpServer good;
    FakeTcpServer other;
    qputenv("HTTPS_PROXY", "socks5://127.0.0.1:1080"); // passed over: not an HTTP proxy
    qputenv("http_proxy", loopback(other.port()).toUtf8());
    QCOMPARE(get_system_proxy(loopback(good.port())).value_or(QString()), loopback(good.port()));

    // An explicit proxy whose port is closed is not returned: the environment comes next.
    clear_proxy_cache();
    QCOMPARE(get_system_proxy(loopback(FakeTcpServer::closed_port())).value_or(QString()),
             loopback(other.port()));

    qunsetenv("http_proxy");
    clear_proxy_cache();
    QVERIFY(!get_system_proxy(loopback(FakeTcpServer::closed_port())).has_value());
}

void TestProxyDiscovery::scan_finds_proxy_on_injected_port()
{
    FakeTcpServer unrelated("SSH-2.0-OpenSSH_9.2\r\n");
    FakeTcpServer proxy;
    _set_proxy_scan_ports(QList<int>{FakeTcpServer::closed_port(), unrelated.port(), proxy.port()});
    QCOMPARE(_discover_local_proxy().value_or(QString()), loopback(proxy.port()));
    QCOMPARE(get_system_proxy().value_or(QString()), loopback(proxy.port()));
    QVERIFY(unrelated.connections() >= 1);
}

void TestProxyDiscovery::hit_is_cached_for_30_seconds()
{
    FakeTcpServer proxy;
    const QString p = loopback(proxy.port());
    QCOMPARE(get_system_proxy(p).value_or(QString()), p);
    clock_ += 29;
    QCOMPARE(get_system_proxy(p).value_or(QString()), p);
    QCOMPARE(proxy.connections(), 1);
    clock_ += 2;
    QCOMPARE(get_system_proxy(p).value_or(QString()), p);
    QCOMPARE(proxy.connections(), 2);
    clear_proxy_cache();
    QCOMPARE(get_system_proxy(p).value_or(QString()), p);
    QCOMPARE(proxy.connections(), 3);
}

void TestProxyDiscovery::miss_is_cached_for_5_seconds()
{
    FakeTcpServer refusing("HTTP/1.1 403 Forbidden\r\n\r\n");
    const QString p = loopback(refusing.port());
    QVERIFY(!get_system_proxy(p));
    clock_ += 4;
    QVERIFY(!get_system_proxy(p));
    QCOMPARE(refusing.connections(), 1);
    clock_ += 2;
    QVERIFY(!get_system_proxy(p));
    QCOMPARE(refusing.connections(), 2);
}

void TestProxyDiscovery::changed_source_bypasses_cache()
{
    FakeTcpServer proxy;
    QVERIFY(!get_system_proxy());
    // A proxy tool that sets the environment is seen at once, within the miss validity.
    qputenv("HTTP_PROXY", ("http://" + loopback(proxy.port())).toUtf8());
    QCOMPARE(get_system_proxy().value_or(QString()), loopback(proxy.port()));
}

void TestProxyDiscovery::requests_proxies()
{
    QVERIFY(!get_requests_proxies().has_value());

    FakeTcpServer proxy;
    const QString p = loopback(proxy.port());
    auto got = get_requests_proxies(p);
    QVERIFY(got.has_value());
    QCOMPARE(got->http, "http://" + p);
    QCOMPARE(got->https, "http://" + p);
}

QTEST_GUILESS_MAIN(TestProxyDiscovery)
#include "test_proxy_discovery.moc"
