#include "fakes/fake_tcp_server.h"
#include "fakes/loopback_server.h"
#include "utils/http_client.h"

#include <QElapsedTimer>
#include <QtTest>

#include <set>

namespace {

HttpRequest get(const std::string &url)
{
    HttpRequest r;
    r.url = QString::fromStdString(url);
    r.proxy_mode = ProxyMode::None;
    r.connect_timeout_ms = 2000;
    r.read_timeout_ms = 2000;
    return r;
}

// Several receive buffers long, no two neighbouring bytes alike in a way a lost or doubled
// piece could hide.
const std::string &big_body()
{
    static const std::string body = [] {
        std::string b(3 * 1024 * 1024 + 777, '\0');
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = char((i * 7 + i / 251) % 253);
        return b;
    }();
    return body;
}

} // namespace

class TestHttpStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void headers_before_the_body();
    void failures();
    void session_keeps_the_connection();
    void read_into_hands_over_in_order();

private:
    LoopbackServer server_;
    std::mutex mutex_;
    std::set<int> client_ports_;
    std::atomic<bool> release_{false};
    std::atomic<bool> silent_release_{false};
};

void TestHttpStream::initTestCase()
{
    auto &s = server_.http;
    // No status line until the test lets it go (or three seconds pass).
    s.Get("/silent", [this](const httplib::Request &, httplib::Response &res) {
        for (int i = 0; i < 300 && !silent_release_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    // Headers at once, the second half of the body only once the test says so.
    s.Get("/slow", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("X-Kind", "slow");
        res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink &sink) {
            if (offset == 0) {
                sink.write("first-", 6);
                return true;
            }
            for (int i = 0; i < 200 && !release_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sink.write("second", 6);
            sink.done();
            return true;
        });
    });
    s.Get("/broken", [](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset >= 100)
                return false;
            sink.write(std::string(100, 'b').data(), 100);
            return true;
        });
    });
    s.Get("/big", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(big_body(), "application/octet-stream");
    });
    s.Get("/piece", [this](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(mutex_);
            client_ports_.insert(req.remote_port);
        }
        res.set_content(std::string(5000, 'p'), "text/plain");
    });
    server_.start();
}

void TestHttpStream::headers_before_the_body()
{
    release_ = false;
    QElapsedTimer t;
    t.start();
    HttpStream stream(get(server_.url("/slow")));
    QCOMPARE(stream.status(), 200);
    QCOMPARE(stream.header("x-kind"), QByteArray("slow"));
    char buf[64];
    const qint64 n = stream.read(buf, sizeof buf);
    QCOMPARE(QByteArray(buf, int(n)), QByteArray("first-"));
    QVERIFY(t.elapsed() < 1000);   // not held back by the rest of the body
    release_ = true;
    QByteArray rest;
    for (qint64 m; (m = stream.read(buf, 3)) > 0;)
        rest.append(buf, int(m));
    QCOMPARE(rest, QByteArray("second"));
    QCOMPARE(stream.read(buf, sizeof buf), qint64(0));
}

void TestHttpStream::failures()
{
    QVERIFY_THROWS_EXCEPTION(HttpError, HttpStream(get("http://127.0.0.1:" + std::to_string(FakeTcpServer::closed_port()) + "/")));

    HttpStream broken(get(server_.url("/broken")));
    QCOMPARE(broken.status(), 200);
    char buf[4096];
    qint64 total = 0;
    try {
        for (qint64 n; (n = broken.read(buf, sizeof buf)) > 0;)
            total += n;
        QFAIL("a body cut short must not look complete");
    } catch (const HttpError &) {
    }
    QCOMPARE(total, qint64(100));

    std::atomic<bool> cancel{true};
    release_ = false;
    HttpStream slow(get(server_.url("/slow")));
    slow.set_cancel_flag(&cancel);
    QCOMPARE(slow.read(buf, sizeof buf), qint64(0));
    release_ = true;

    // A flag given with the request counts from the start: it also ends the wait for the
    // status line, instead of the late answer being taken.
    HttpRequest silent = get(server_.url("/silent"));
    silent.read_timeout_ms = 30000;
    silent.cancel = &cancel;
    try {
        HttpStream s(silent);
        QFAIL("a cancelled request must not wait for its answer");
    } catch (const HttpError &e) {
        QCOMPARE(e.kind(), HttpError::Kind::Aborted);
    }
    silent_release_ = true;
}

void TestHttpStream::session_keeps_the_connection()
{
    {
        std::lock_guard lock(mutex_);
        client_ports_.clear();
    }
    HttpSession session;
    for (int i = 0; i < 4; ++i) {
        HttpStream s(get(server_.url("/piece")), &session);
        char buf[8192];
        qint64 total = 0;
        for (qint64 n; (n = s.read(buf, sizeof buf)) > 0;)
            total += n;
        QCOMPARE(total, qint64(5000));
    }
    std::lock_guard lock(mutex_);
    QCOMPARE(client_ports_.size(), size_t(1));
}

void TestHttpStream::read_into_hands_over_in_order()
{
    HttpStream stream(get(server_.url("/big")));
    QCOMPARE(stream.status(), 200);
    std::string got;
    int calls = 0;
    qint64 taken = 0;
    const HttpStream::Sink out = [&](const char *data, size_t n) {
        // The third piece is refused once, as a client gone away would: it must come again.
        if (++calls == 3)
            return false;
        got.append(data, n);
        taken += qint64(n);
        return true;
    };
    bool refused = false;
    for (;;) {
        const qint64 max = got.size() % 2 ? 100000 : 70000; // never a whole receive buffer
        taken = 0;
        const qint64 n = stream.read_into(out, max);
        QVERIFY(taken <= max);
        if (n < 0) {
            refused = true;
            continue;
        }
        QCOMPARE(n, taken);
        if (n == 0)
            break;
        // Plain reads and hand-overs mix on one body.
        char buf[5000];
        const qint64 m = stream.read(buf, sizeof buf);
        got.append(buf, size_t(m));
    }
    QVERIFY(refused);
    QCOMPARE(got.size(), big_body().size());
    QVERIFY(got == big_body());
}

QTEST_GUILESS_MAIN(TestHttpStream)
#include "test_http_stream.moc"
