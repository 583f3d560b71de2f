#include "fakes/loopback_server.h"
#include "fakes/service_env.h"
#include "utils/http_client.h"
#include "utils/proxy_policy.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

const std::string BODY = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i)
        s += char('a' + i % 26);
    return s;
}();

HttpRequest get(const std::string &url)
{
    HttpRequest r;
    r.url = QString::fromStdString(url);
    r.connect_timeout_ms = 2000;
    r.read_timeout_ms = 5000;
    return r;
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void get_with_headers_and_cookies();
    void range_requests_data();
    void range_requests();
    void head_without_redirect();
    void redirect_followed_by_default();
    void streamed_in_chunks();
    void read_timeout();
    void cancel_flag_stops_the_transfer();
    void body_cap();
    void streamed_body_bounds_data();
    void streamed_body_bounds();
    void overall_time_bound_data();
    void overall_time_bound();
    void failures_never_name_the_address();
    void status_errors_name_the_status();
    void explicit_proxy_wins_over_no_proxy();

private:
    LoopbackServer server_;
    Gate held_; // released before the server goes
    std::atomic<int> proxied_{0};
};

void TestHttpClient::initTestCase()
{
    auto &s = server_.http;
    s.Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(req.get_header_value("X-Test") + "|" + req.get_header_value("Cookie") + "|"
                            + req.get_header_value("User-Agent"),
                        "text/plain");
    });
    s.Get("/big",
          [](const httplib::Request &, httplib::Response &res) { res.set_content(BODY, "text/plain"); });
    s.Get("/redirect", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/big"); });
    s.Get("/slow", [](const httplib::Request &, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content("late", "text/plain");
    });
    s.Get("/held", [this](const httplib::Request &, httplib::Response &res) {
        held_.wait();
        res.set_content("late", "text/plain");
    });
    s.Get("/lines", [](const httplib::Request &, httplib::Response &res) {
        std::string lines;
        for (int i = 0; i < 2000; ++i)
            lines += std::string(99, 'y') + (i % 2 ? "\n" : "\r");
        res.set_content(lines, "text/plain");
    });
    // A byte every 50 ms for 5 s: never silent for long.
    s.Get("/drip", [](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink &sink) {
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!sink.write("z", 1))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    s.Get("/missing", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
    server_.start();
    QVERIFY(server_.port() > 0);
}

void TestHttpClient::get_with_headers_and_cookies()
{
    QTemporaryDir dir;
    const QString cookies = dir.path() + "/cookies.txt";
    QFile f(cookies);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n");
    f.close();
    const QByteArray before = [&] {
        QFile r(cookies);
        r.open(QIODevice::ReadOnly);
        return r.readAll();
    }();

    HttpRequest r = get(server_.url("/echo"));
    r.headers = {{"X-Test", "你好"}};
    r.cookie_file = cookies;
    r.user_agent = "Corvane/1.0";
    const HttpResponse res = http_request(r);
    QCOMPARE(res.status, 200);
    QCOMPARE(res.body, QByteArray("你好|session=abc123|Corvane/1.0"));
    QCOMPARE(res.header("content-type"), QByteArray("text/plain"));
    // The cookie file is only read, never written back.
    QFile again(cookies);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
}

void TestHttpClient::range_requests_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("expected_from");
    QTest::addColumn<qint64>("expected_size");
    QTest::newRow("closed range") << qint64(10) << qint64(19) << qint64(10) << qint64(10);
    QTest::newRow("open range") << qint64(99990) << qint64(-1) << qint64(99990) << qint64(10);
}

void TestHttpClient::range_requests()
{
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, expected_from);
    QFETCH(qint64, expected_size);
    HttpRequest r = get(server_.url("/big"));
    r.range = QPair<qint64, qint64>(first, last);
    const HttpResponse res = http_request(r);
    QCOMPARE(res.status, 206);
    QCOMPARE(res.body, QByteArray::fromStdString(BODY.substr(size_t(expected_from), size_t(expected_size))));
    QVERIFY(res.header("Content-Range").endsWith("/100000"));
}

void TestHttpClient::head_without_redirect()
{
    HttpRequest r = get(server_.url("/redirect"));
    r.method = "HEAD";
    r.follow_redirects = false;
    const HttpResponse res = http_request(r);
    QCOMPARE(res.status, 302);
    QCOMPARE(res.header("Location"), QByteArray("/big"));
    QVERIFY(res.body.isEmpty());
}

void TestHttpClient::redirect_followed_by_default()
{
    const HttpResponse res = http_request(get(server_.url("/redirect")));
    QCOMPARE(res.status, 200);
    QCOMPARE(res.body.size(), qsizetype(BODY.size()));
    // Only the final response's headers are reported.
    QVERIFY(res.header("Location").isEmpty());
}

void TestHttpClient::streamed_in_chunks()
{
    HttpRequest r = get(server_.url("/big"));
    QByteArray collected;
    int chunks = 0;
    int status_seen = 0;
    r.on_response = [&](int status, const HttpHeaders &) {
        status_seen = status;
        return true;
    };
    r.on_chunk = [&](const char *data, size_t n) {
        collected.append(data, qsizetype(n));
        ++chunks;
        return true;
    };
    const HttpResponse res = http_request(r);
    QCOMPARE(status_seen, 200);
    QVERIFY(res.body.isEmpty());
    QCOMPARE(collected, QByteArray::fromStdString(BODY));
    QVERIFY(chunks >= 1);

    // A reader that stops early ends the transfer as cancelled.
    r.on_chunk = [](const char *, size_t) { return false; };
    try {
        http_request(r);
        QFAIL("expected cancellation");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Aborted);
    }
}

void TestHttpClient::read_timeout()
{
    HttpRequest r = get(server_.url("/slow"));
    r.read_timeout_ms = 300;
    QElapsedTimer t;
    t.start();
    try {
        http_request(r);
        QFAIL("expected a time-out");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::ReadTimeout);
        QVERIFY(e.message().contains(QStringLiteral("超时")));
    }
    QVERIFY2(t.elapsed() < 2400, "the time-out must not wait for the server");
}

void TestHttpClient::cancel_flag_stops_the_transfer()
{
    std::atomic<bool> cancel{false};
    // A silent peer: only the progress callback can notice the flag before the read time-out.
    HttpRequest r = get(server_.url("/held"));
    r.cancel = &cancel;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    try {
        http_request(r);
        QFAIL("expected cancellation");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Aborted);
    }
    held_.release();

    // A flowing body stops at the next write.
    r = get(server_.url("/big"));
    r.cancel = &cancel;
    try {
        http_request(r);
        QFAIL("expected cancellation");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Aborted);
    }
}

void TestHttpClient::body_cap()
{
    HttpRequest r = get(server_.url("/big"));
    r.max_body_bytes = 1000;
    try {
        http_request(r);
        QFAIL("expected the size cap");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::TooLarge);
    }
}

void TestHttpClient::streamed_body_bounds_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("max_line");
    QTest::addColumn<qint64>("max_body");
    QTest::addColumn<QString>("error"); // empty: the whole body arrives
    const qint64 body = 64LL * 1024 * 1024;
    QTest::newRow("lines within the bound") << "/lines" << qint64(100) << body << "";
    QTest::newRow("endless line") << "/big" << qint64(1000) << body
                                  << "响应中有一行过长（超过 1000 字节），已停止接收";
    QTest::newRow("binary body, no line bound") << "/big" << qint64(0) << body << "";
    QTest::newRow("stream over the size cap")
        << "/lines" << qint64(100) << qint64(1000) << "响应内容过大（超过 1000 字节）";
}

// A body handed on piece by piece is bounded like a collected one, and so is each of its lines.
void TestHttpClient::streamed_body_bounds()
{
    QFETCH(QString, path);
    QFETCH(qint64, max_line);
    QFETCH(qint64, max_body);
    QFETCH(QString, error);
    HttpRequest r = get(server_.url(path.toStdString()));
    r.max_line_bytes = max_line;
    r.max_body_bytes = max_body;
    qint64 received = 0;
    r.on_chunk = [&](const char *, size_t n) {
        received += qint64(n);
        return true;
    };
    try {
        http_request(r);
        QVERIFY2(error.isEmpty(), "expected a bound");
        QCOMPARE(received, qint64(path == "/big" ? BODY.size() : 200000));
    } catch (const HttpError &e) {
        QCOMPARE(e.message(), error);
        QCOMPARE(e.kind(), HttpError::Kind::TooLarge);
        QVERIFY(received <= std::max(max_line, max_body));
    }
}

void TestHttpClient::overall_time_bound_data()
{
    QTest::addColumn<bool>("stream");
    QTest::addColumn<int>("total_ms");
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QString>("bound");
    QTest::newRow("whole request, its own bound") << false << 400 << QByteArray() << "0.4";
    QTest::newRow("whole request, default shortened from outside")
        << false << 0 << QByteArray("300") << "0.3";
    QTest::newRow("the outside never lengthens a bound") << false << 300 << QByteArray("5000") << "0.3";
    QTest::newRow("streamed response, its own bound") << true << 400 << QByteArray() << "0.4";
}

// A peer that keeps sending a byte now and then is never silent for the read time-out; the
// request still ends at its overall bound.
void TestHttpClient::overall_time_bound()
{
    QFETCH(bool, stream);
    QFETCH(int, total_ms);
    QFETCH(QByteArray, env);
    QFETCH(QString, bound);
    if (!env.isEmpty())
        qputenv(TOTAL_TIMEOUT_ENV, env);
    const auto restore = qScopeGuard([] { qunsetenv(TOTAL_TIMEOUT_ENV); });
    HttpRequest r = get(server_.url("/drip"));
    r.read_timeout_ms = 1000;
    r.total_timeout_ms = total_ms;
    QElapsedTimer t;
    t.start();
    try {
        if (stream) {
            HttpStream s(r);
            char buffer[64];
            while (s.read(buffer, sizeof buffer) > 0) {
            }
        } else {
            http_request(r);
        }
        QFAIL("expected the overall bound");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Timeout);
        QCOMPARE(e.message(), QStringLiteral("网络请求超时（%1 秒内没有完成）").arg(bound));
    }
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

void TestHttpClient::failures_never_name_the_address()
{
    // A port nobody listens on: bind one, note it, close it.
    int port = 0;
    {
        LoopbackServer closed;
        port = closed.start();
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/v1/tts?appid=A1&sign=S2&token=T3").arg(port);
    try {
        http_request(get(url.toStdString()));
        QFAIL("expected a connection failure");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Connect);
        for (const QString &part : {QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("tts"),
                                    QStringLiteral("A1"), QStringLiteral("S2"), QStringLiteral("T3")})
            QVERIFY2(!e.message().contains(part), qPrintable(e.message()));
        QVERIFY(!QString::fromUtf8(e.what()).contains(QStringLiteral("127.0.0.1")));
    }
}

void TestHttpClient::status_errors_name_the_status()
{
    const HttpResponse res = http_request(get(server_.url("/missing?key=secret")));
    QCOMPARE(res.status, 404);
    try {
        raise_for_status(res);
        QFAIL("expected an HTTP error");
    } catch (const HttpError &e) {
        QCOMPARE(e.status(), 404);
        QVERIFY(e.message().contains(QStringLiteral("404")));
        QVERIFY(!e.message().contains(QStringLiteral("secret")));
    }
}

void TestHttpClient::explicit_proxy_wins_over_no_proxy()
{
    // A loopback "proxy" that answers every absolute-URI request itself.
    LoopbackServer proxy;
    proxy.http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.target.rfind("http://", 0) == 0) {
            ++proxied_;
            res.set_content("via proxy", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    proxy.start();

    qputenv("NO_PROXY", "*"); // what the proxy policy leaves behind
    HttpRequest r = get("http://video.invalid/stream");
    r.proxy_mode = ProxyMode::Explicit;
    r.proxy = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    const HttpResponse res = http_request(r);
    QCOMPARE(res.body, QByteArray("via proxy"));
    QCOMPARE(proxied_.load(), 1);

    // The policy: with system proxies disabled, an environment proxy is not used.
    qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    qunsetenv("NO_PROXY");
    _disable_system_proxy(true);
    QVERIFY(system_proxy_disabled());
    QVERIFY(qgetenv("http_proxy").isEmpty());
    qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()));
    qunsetenv("NO_PROXY");
    const HttpResponse direct = http_request(get(server_.url("/echo")));
    QCOMPARE(direct.status, 200);
    QCOMPARE(proxied_.load(), 1);
    qunsetenv("http_proxy");
}

int main(int argc, char **argv)
{
    QTemporaryDir home; // the proxy policy reads settings from ~/CorvaneDesktop
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    TestHttpClient t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_http_client.moc"
