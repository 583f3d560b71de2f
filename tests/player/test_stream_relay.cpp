/*
 * Drives StreamRelay from both sides: a client reads its local address over real loopback HTTP,
 * and a FakeStreamServer behind it logs which ranges were asked for. init() builds a new relay for
 * each test with hooks for the page address, the resolver, the clock and the sleep, so cool-downs
 * and storm windows are crossed by moving a number. The server is kept between tests and its log
 * cleared. Most tests use fetch(); those about kept-alive connections and bursts use
 * RawConnection. Hooks run while requests are served, hence the mutex and the atomics.
 */
#include "fakes/fake_stream_server.h"
#include "fakes/temp_home.h"
#include "player/core/relay_request.h"
#include "player/core/stream_relay.h"

#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

struct Got {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
    // Names are matched without regard to case. A missing header and an empty one both come back
    // empty.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

Got fetch(const QString &url, const QByteArray &range = {}, const QByteArray &method = "GET",
          const HttpHeaders &extra = {})
{
    HttpRequest r;
    r.url = url;
    r.method = method;
    r.proxy_mode = ProxyMode::None;
    r.connect_timeout_ms = 2000;
    r.read_timeout_ms = 5000;
    // Well above the blob of about 3 MiB, so that whole-file answers are not cut short.
    r.max_body_bytes = 64 * 1024 * 1024;
    // A null array sends no Range header at all, which is how the "whole, no Range" row works.
    if (!range.isNull())
        r.headers.append({"Range", range});
    r.headers += extra;
    const HttpResponse resp = http_request(r);
    return {resp.status, resp.body, resp.headers};
}

// Both ends are inclusive, as in an HTTP range: 0 to 99 gives 100 bytes.
QByteArray slice(const std::string &blob, qint64 first, qint64 last)
{
    return QByteArray(blob.data() + first, qsizetype(last - first + 1));
}

using Deadline = std::chrono::steady_clock::time_point;

// A point in time rather than a duration, so several waits in a row can share one limit.
Deadline after_ms(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Waits for `events` on `fd` until the deadline.
bool wait_for(int fd, short events, Deadline deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    // The check on the time left must come first: poll() takes a negative time-out as "wait for
    // ever". A descriptor that reports just an error or a hang-up, without the event asked for,
    // counts as failure.
    return left.count() > 0 && ::poll(&p, 1, int(left.count())) == 1 && (p.revents & events);
}

// A kept-alive HTTP/1.1 connection spoken by hand, so the test decides when it falls quiet and
// how many connect at once. Connecting does not wait: the handshake completes (or is retried
// by the kernel) while the test goes on.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(port));
        // EINPROGRESS is the normal answer of a non-blocking connect. With other errors fd_
        // becomes -1, which send_get() later reports as a failure.
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // Sends one GET once the connection is up; false when it was not by the deadline.
    bool send_get(const QByteArray &path, const QByteArray &host, const QByteArray &range, Deadline deadline)
    {
        // HTTP/1.1 without a Connection header leaves the connection open after the answer, which
        // the tests of idle readers need.
        const QByteArray request =
            "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nRange: " + range + "\r\n\r\n";
        int error = 0;
        socklen_t len = sizeof error;
        // A socket also becomes ready when connecting has failed, so SO_ERROR must be read before
        // sending. MSG_NOSIGNAL keeps a connection closed by the relay from killing the test with
        // SIGPIPE; a partial send counts as failure.
        return fd_ >= 0 && wait_for(fd_, POLLOUT, deadline) &&
               ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 &&
               ::send(fd_, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }

    // The body of the answer; a null array when no whole answer came by the deadline.
    QByteArray read_answer(Deadline deadline)
    {
        QByteArray in;
        qsizetype head_end = -1;
        qint64 length = -1;
        // Runs until the head is complete and the announced body has arrived: a head of 120 bytes
        // with a length of 10 ends the loop at 130 bytes.
        while (head_end < 0 || in.size() - head_end < length) {
            if (!wait_for(fd_, POLLIN, deadline))
                return {};
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            in.append(buf, n);
            if (head_end < 0 && (head_end = in.indexOf("\r\n\r\n")) >= 0) {
                // Moves past the blank line, so that head_end is the offset of the first body
                // byte.
                head_end += 4;
                static const QRegularExpression re("\r\ncontent-length:\\s*(\\d+)",
                                                   QRegularExpression::CaseInsensitiveOption);
                const QRegularExpressionMatch m = re.match(QString::fromLatin1(in.left(head_end)));
                // Without a Content-Length the body counts as empty, so the loop ends instead of
                // waiting for the deadline.
                length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            }
        }
        return in.mid(head_end, length);
    }

    // One deadline covers connecting, sending and reading together.
    QByteArray get(const QByteArray &path, const QByteArray &host, const QByteArray &range, int wait_ms)
    {
        const Deadline deadline = after_ms(wait_ms);
        return send_get(path, host, range, deadline) ? read_answer(deadline) : QByteArray();
    }

private:
    int fd_;
};

} // namespace

class TestStreamRelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void parse_headers_data();
    void parse_headers();
    void ranges_data();
    void ranges();
    void suffix_ranges_data();
    void suffix_ranges();
    void head_sends_headers_only();
    void unsatisfiable_ranges_data();
    void unsatisfiable_ranges();
    void upstream_200_passed_through();
    void upstream_404_without_refresh();
    void concurrent_403_heal_once();
    void failed_refresh_cools_down();
    void direct_link_is_never_refreshed();
    void storm_window_and_generation();
    void old_tokens_404_after_new_video();
    void upstream_death_mid_body_resumed();
    void answer_never_switches_to_another_video();
    void secret_path_and_host_checked();
    void idle_connections_leave_workers_free();
    void connection_burst_is_answered();
    void late_first_request_is_read();

private:
    ResolveSnapshot fresh_snapshot() const;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<FakeStreamServer> up_;
    // Must be reset in cleanup(): its hooks use the members declared below, which would be
    // destroyed before it.
    std::unique_ptr<StreamRelay> relay_;
    // Guards page_, which a test may change while the relay reads it through the page_url hook.
    std::mutex mutex_;
    std::optional<QString> page_;
    std::atomic<int> refreshes_{0};
    std::atomic<bool> refresh_throws_{false};
    // The relay's time in seconds; it moves when a test moves it.
    std::atomic<double> clock_{1000.0};
    std::atomic<int> sleeps_{0};
};

// The three streams share one target, so a heal has the same result whichever token failed.
ResolveSnapshot TestStreamRelay::fresh_snapshot() const
{
    ResolveSnapshot s;
    s.video_url = up_->qurl("/fresh");
    s.audio_url = up_->qurl("/fresh");
    s.asr_url = up_->qurl("/fresh");
    return s;
}

void TestStreamRelay::init()
{
    home_ = std::make_unique<TempHome>();
    // Made once and kept; forget() clears what the previous test left in the log.
    if (!up_)
        up_ = std::make_unique<FakeStreamServer>();
    up_->forget();
    refreshes_ = 0;
    refresh_throws_ = false;
    clock_ = 1000.0;
    sleeps_ = 0;
    // No lock is needed here: the previous relay is gone and the new one is not built yet.
    page_ = QStringLiteral("https://site.example/watch?v=a");
    RelayHooks hooks;
    hooks.page_url = [this] {
        std::lock_guard lock(mutex_);
        return page_;
    };
    hooks.refresh = [this](const QString &) -> std::optional<ResolveSnapshot> {
        // Counted before the throw, so failed attempts are included in refreshes_.
        ++refreshes_;
        // Long enough for every failing request to queue behind this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (refresh_throws_)
            throw AppError(QStringLiteral("链接解析失败"));
        return fresh_snapshot();
    };
    hooks.now = [this] { return clock_.load(); };
    // Returns at once, so the relay's pauses cost the tests no time.
    hooks.sleep = [this](int) { ++sleeps_; };
    relay_ = std::make_unique<StreamRelay>(hooks);
}

void TestStreamRelay::cleanup()
{
    relay_.reset();
    home_.reset();
}

void TestStreamRelay::parse_headers_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");    // -1: open
    QTest::addColumn<qint64>("suffix"); // -1: not a suffix range
    QTest::newRow("none") << QString() << false << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("open") << "bytes=1000-" << true << qint64(1000) << qint64(-1) << qint64(-1);
    QTest::newRow("closed, blanks") << "  bytes=0-99 " << true << qint64(0) << qint64(99) << qint64(-1);
    QTest::newRow("beyond 4 GiB") << "bytes=5000000000-6000000000" << true << qint64(5000000000)
                                  << qint64(6000000000) << qint64(-1);
    QTest::newRow("suffix") << " bytes=-500 " << true << qint64(0) << qint64(-1) << qint64(500);
    QTest::newRow("empty suffix") << "bytes=-0" << true << qint64(0) << qint64(-1) << qint64(0);
    // More than one range is not supported: it parses like an open range from 0, and so do numbers
    // that do not fit in 64 bits.
    QTest::newRow("several") << "bytes=0-1,5-6" << true << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("overflow") << "bytes=99999999999999999999-" << true << qint64(0) << qint64(-1)
                              << qint64(-1);
    QTest::newRow("suffix overflow") << "bytes=-99999999999999999999" << true << qint64(0) << qint64(-1)
                                     << qint64(-1);
}

void TestStreamRelay::parse_headers()
{
    QFETCH(QString, range);
    QFETCH(bool, present);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(qint64, suffix);
    const auto r = RelayRequest::parse_range(range);
    QCOMPARE(r.present, present);
    QCOMPARE(r.start, start);
    // -1 in the table stands for an absent value, which sets "no suffix" apart from the suffix of
    // 0 in "bytes=-0".
    QCOMPARE(r.end.value_or(-1), end);
    QCOMPARE(r.suffix.value_or(-1), suffix);

    // The pair holds the first byte and the total, not the last byte; both numbers here are too
    // large for 32 bits.
    const auto cr = RelayRequest::parse_content_range(" bytes 4294967296-4294967300/8589934592 ");
    QVERIFY(cr.has_value());
    QCOMPARE(cr->first, qint64(4294967296));
    QCOMPARE(cr->second, qint64(8589934592));
    // A total of "*" means unknown, and without a total there is no result.
    QVERIFY(!RelayRequest::parse_content_range("bytes 0-99/*").has_value());
}

void TestStreamRelay::ranges_data()
{
    // Qt Test calls a _data function before init(), when up_ may not exist yet, so the size comes
    // from the static make_blob. It must stay equal to the size the server uses: 3158073 bytes.
    const qint64 t = FakeStreamServer::make_blob(3 * 1024 * 1024 + 12345).size();
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::newRow("whole, no Range") << QByteArray() << 200 << qint64(0) << t - 1;
    QTest::newRow("open range") << QByteArray("bytes=1000-") << 206 << qint64(1000) << t - 1;
    QTest::newRow("first 100") << QByteArray("bytes=0-99") << 206 << qint64(0) << qint64(99);
    // Crosses byte 1048576 but needs a single upstream request, because chunks are counted from
    // the first byte asked for and not from multiples of the chunk size.
    QTest::newRow("across a chunk edge")
        << QByteArray("bytes=1048000-1049000") << 206 << qint64(1048000) << qint64(1049000);
    // The end is cut to the last byte that exists; this is no error.
    QTest::newRow("end past the total") << QByteArray("bytes=10-999999999999") << 206 << qint64(10) << t - 1;
    QTest::newRow("last byte") << QByteArray("bytes=") + QByteArray::number(t - 1) + "-" << 206 << t - 1
                               << t - 1;
}

void TestStreamRelay::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    const QString url = relay_->relay_url(up_->qurl("/blob"), {{"X-Site", "yes"}}, std::nullopt, "video");
    const Got got = fetch(url, range);
    QCOMPARE(got.status, status);
    QCOMPARE(got.header("Content-Length").toLongLong(), last - first + 1);
    QCOMPARE(got.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(got.header("Content-Type"), QByteArray("video/mp4"));
    if (status == 206)
        QCOMPARE(got.header("Content-Range"),
                 QString("bytes %1-%2/%3").arg(first).arg(last).arg(up_->size()).toUtf8());
    else
        QVERIFY(got.header("Content-Range").isEmpty());
    QVERIFY(got.body == slice(up_->blob(), first, last));

    // Upstream requests are bounded to 1 MiB each and laid end to end (the first one asks a
    // whole MiB when the client named no end).
    const auto seen = up_->seen();
    // The whole blob gives 3158072 / 1048576 + 1 = 4 requests; a range of up to one chunk gives 1.
    QCOMPARE(qint64(seen.size()), (last - first) / StreamRelay::CHUNK_BYTES + 1);
    const bool open_ended = !RelayRequest::parse_range(QString::fromLatin1(range)).end.has_value();
    qint64 expect = first;
    for (const auto &s : seen) {
        const qint64 chunk_end = expect + StreamRelay::CHUNK_BYTES - 1;
        // With an open range the total is unknown until the first answer, so that request asks for
        // a full chunk even past the end: for the last byte, bytes=3158072-4206647. Later requests
        // stop at the last byte.
        const qint64 stop = expect == first && open_ended ? chunk_end : std::min(chunk_end, last);
        QCOMPARE(QString::fromStdString(s.range), QString("bytes=%1-%2").arg(expect).arg(stop));
        expect = stop + 1;
    }
}

void TestStreamRelay::suffix_ranges_data()
{
    const qint64 t = FakeStreamServer::make_blob(3 * 1024 * 1024 + 12345).size();
    const auto suffix = [](qint64 n) { return QByteArray("bytes=-") + QByteArray::number(n); };
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::newRow("last 500 bytes") << suffix(500) << t - 500 << t - 1;
    QTest::newRow("last byte") << suffix(1) << t - 1 << t - 1;
    // Longer than one upstream chunk: the answer must still start N bytes before the end.
    QTest::newRow("more than a chunk")
        << suffix(StreamRelay::CHUNK_BYTES + 1000) << t - StreamRelay::CHUNK_BYTES - 1000 << t - 1;
    QTest::newRow("the whole file") << suffix(t) << qint64(0) << t - 1;
    // A suffix longer than the file means the whole file, still answered with 206.
    QTest::newRow("longer than the file") << suffix(t + 1000) << qint64(0) << t - 1;
}

void TestStreamRelay::suffix_ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const Got got = fetch(url, range);
    QCOMPARE(got.status, 206);
    QCOMPARE(got.header("Content-Range"),
             QString("bytes %1-%2/%3").arg(first).arg(last).arg(up_->size()).toUtf8());
    QCOMPARE(got.header("Content-Length").toLongLong(), last - first + 1);
    QCOMPARE(qint64(got.body.size()), last - first + 1);
    QVERIFY(got.body == slice(up_->blob(), first, last));

    // A HEAD has to work out the same range as the GET, although it sends no body.
    const Got head = fetch(url, range, "HEAD");
    QCOMPARE(head.status, 206);
    QCOMPARE(head.header("Content-Range"), got.header("Content-Range"));

    // The last N bytes too are fetched upstream in pieces of at most one chunk.
    static const QRegularExpression bounded("^bytes=(\\d*)-(\\d+)$");
    // An open-ended upstream range would not match the pattern and fails here.
    for (const auto &s : up_->seen()) {
        const QRegularExpressionMatch m = bounded.match(QString::fromStdString(s.range));
        QVERIFY2(m.hasMatch(), s.range.c_str());
        // "bytes=-500" asks for 500 bytes, the number itself; "bytes=10-19" asks for 19 - 10 + 1 =
        // 10.
        const qint64 span = m.captured(1).isEmpty()
                                ? m.captured(2).toLongLong()
                                : m.captured(2).toLongLong() - m.captured(1).toLongLong() + 1;
        QVERIFY2(span <= StreamRelay::CHUNK_BYTES, s.range.c_str());
    }
}

void TestStreamRelay::head_sends_headers_only()
{
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const Got got = fetch(url, "bytes=100-", "HEAD");
    QCOMPARE(got.status, 206);
    // The length names what a GET would send, here 3157973 bytes, while the body stays empty.
    QCOMPARE(got.header("Content-Length").toLongLong(), up_->size() - 100);
    QCOMPARE(got.header("Content-Range"),
             QString("bytes 100-%1/%2").arg(up_->size() - 1).arg(up_->size()).toUtf8());
    QVERIFY(got.body.isEmpty());
}

void TestStreamRelay::unsatisfiable_ranges_data()
{
    const qint64 t = FakeStreamServer::make_blob(3 * 1024 * 1024 + 12345).size();
    QTest::addColumn<QByteArray>("range");
    // 1 where the total decides, since it has to be learned from upstream; 0 where the range alone
    // shows that it cannot be served.
    QTest::addColumn<int>("asked"); // upstream requests needed to know it cannot be served
    // The last valid offset is one less than the total, so a start equal to the total is already
    // out of reach.
    QTest::newRow("starts at the total") << QByteArray("bytes=") + QByteArray::number(t) + "-" << 1;
    QTest::newRow("starts past the end")
        << QByteArray("bytes=") + QByteArray::number(t + 5) + "-" + QByteArray::number(t + 10) << 1;
    QTest::newRow("ends before it starts") << QByteArray("bytes=100-50") << 0;
    QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 0;
    // No resource reaches that far; the chunk bound past such a start does not fit in 64 bits
    // and must never reach the upstream as a mangled (open-ended) range.
    QTest::newRow("largest start") << QByteArray("bytes=9223372036854775807-") << 0;
    QTest::newRow("largest start, closed")
        << QByteArray("bytes=9223372036854775000-9223372036854775807") << 0;
}

void TestStreamRelay::unsatisfiable_ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, asked);
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const Got got = fetch(url, range);
    QCOMPARE(got.status, 416);
    // A body may come with the error, but it must not hold bytes of the stream.
    QVERIFY(got.body.isEmpty() || !got.body.contains(slice(up_->blob(), 0, 15)));
    QCOMPARE(up_->count("/blob"), asked);
    // A range that cannot be served does not mean that the address has died, so the page is not
    // resolved again.
    QCOMPARE(refreshes_.load(), 0);
}

void TestStreamRelay::upstream_200_passed_through()
{
    // This target answers a range request with 200 and the whole file; the relay must hand on that
    // status and length instead of claiming a 206.
    const QString url = relay_->relay_url(up_->qurl("/plain"), {}, std::nullopt, "video");
    const Got got = fetch(url, "bytes=1000-");
    QCOMPARE(got.status, 200);
    QCOMPARE(got.header("Content-Length").toLongLong(), up_->size());
    QVERIFY(got.header("Content-Range").isEmpty());
    QVERIFY(got.body == QByteArray::fromStdString(up_->blob()));
    // The one answer already holds everything, so no further chunks are fetched.
    QCOMPARE(up_->count("/plain"), 1);
}

void TestStreamRelay::upstream_404_without_refresh()
{
    // Unlike a 403, a 404 does not set off a new resolution of the page.
    const QString url = relay_->relay_url(up_->qurl("/gone"), {}, std::nullopt, "video");
    QCOMPARE(fetch(url, "bytes=0-").status, 404);
    QCOMPARE(refreshes_.load(), 0);
    QCOMPARE(up_->count("/gone"), 1); // a definitive answer is not retried either
}

void TestStreamRelay::concurrent_403_heal_once()
{
    QStringList urls;
    for (const char *token : {"video", "audio", "asr"})
        urls << relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt, token);
    // Sized beforehand: each thread writes to its own element, so no lock is needed and nothing is
    // reallocated meanwhile.
    std::vector<Got> got(3);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while the threads start.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { got[size_t(i)] = fetch(urls[i], "bytes=5-104"); });
    for (auto &t : threads)
        t.join();
    for (const Got &g : got) {
        QCOMPARE(g.status, 206);
        QVERIFY(g.body == slice(up_->blob(), 5, 104));
    }
    // Three failures, one resolution: the requests that waited for it use its result instead of
    // starting their own.
    QCOMPARE(refreshes_.load(), 1);
    // The heal replaces the target under the token; the local address the player holds stays the
    // same.
    QCOMPARE(relay_->route("video")->target, up_->qurl("/fresh"));
    QCOMPARE(relay_->generation(), quint64(1));
    // The same local address serves the fresh stream from now on.
    QCOMPARE(fetch(urls[0], "bytes=0-9").body, slice(up_->blob(), 0, 9));
}

void TestStreamRelay::failed_refresh_cools_down()
{
    refresh_throws_ = true;
    const QString url = relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt, "video");
    // When healing fails, the client gets the upstream's own status.
    QCOMPARE(fetch(url, "bytes=0-").status, 403);
    QCOMPARE(refreshes_.load(), 1);
    // The failure was at 1000: at 1009 the relay still holds back, at 1011 it tries again.
    clock_ = clock_ + 9;
    QCOMPARE(fetch(url, "bytes=0-").status, 403);
    QCOMPARE(refreshes_.load(), 1); // within the cool-down: no re-resolution
    clock_ = clock_ + 2;
    refresh_throws_ = false;
    const Got healed = fetch(url, "bytes=0-9");
    QCOMPARE(healed.status, 206);
    QCOMPARE(refreshes_.load(), 2);

    // A new video's first healing is not held back by the previous video's failure.
    refresh_throws_ = true;
    // Puts the dead address back under the same token, undoing the heal; the local address in url
    // stays valid.
    relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt, "video");
    QCOMPARE(fetch(url, "bytes=0-").status, 403);
    QCOMPARE(refreshes_.load(), 3);
    {
        std::lock_guard lock(mutex_);
        page_ = QStringLiteral("https://site.example/watch?v=b");
    }
    relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt, "video");
    QCOMPARE(fetch(url, "bytes=0-").status, 403);
    // The clock has not moved since the last failure, so this attempt is possible only because the
    // cool-down belongs to the previous page.
    QCOMPARE(refreshes_.load(), 4);
}

void TestStreamRelay::direct_link_is_never_refreshed()
{
    {
        std::lock_guard lock(mutex_);
        // Without a page there is nothing to resolve again, so the 403 goes straight to the
        // client.
        page_.reset();
    }
    const QString url = relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt);
    // "stream" is the token used when the caller names none.
    QVERIFY(url.endsWith("/stream"));
    QCOMPARE(fetch(url).status, 403);
    QCOMPARE(refreshes_.load(), 0);
}

void TestStreamRelay::storm_window_and_generation()
{
    relay_->relay_url(up_->qurl("/expired"), {}, std::nullopt, "video");
    // Called directly, so that the time and the generation noted by a request can be chosen
    // exactly.
    QVERIFY(relay_->_refresh_from_page(std::nullopt));
    QCOMPARE(refreshes_.load(), 1);
    const quint64 g = relay_->generation();
    // Another stream failing within 15 s uses the routes just refreshed.
    clock_ = clock_ + 14;
    QVERIFY(relay_->_refresh_from_page(std::nullopt));
    QCOMPARE(refreshes_.load(), 1);
    // A retry that noted an older generation also uses them...
    QVERIFY(relay_->_refresh_from_page(g - 1));
    QCOMPARE(refreshes_.load(), 1);
    // ...but one that noted the current generation needs a new re-resolution, storm or not.
    QVERIFY(relay_->_refresh_from_page(g));
    QCOMPARE(refreshes_.load(), 2);
    QCOMPARE(relay_->generation(), g + 1);
    // The last resolution was at 1014 and the clock now stands at 1030, which is outside the 15 s
    // window.
    clock_ = clock_ + 16;
    QVERIFY(relay_->_refresh_from_page(std::nullopt));
    QCOMPARE(refreshes_.load(), 3);
}

void TestStreamRelay::old_tokens_404_after_new_video()
{
    const QString video_a = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const QString audio_a = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "audio");
    QCOMPARE(fetch(audio_a, "bytes=0-9").status, 206);
    {
        std::lock_guard lock(mutex_);
        page_ = QStringLiteral("https://site.example/watch?v=b");
    }
    // Registering a route under a new page drops the routes of the old one, so the audio token
    // stops working although nobody removed it.
    const QString video_b = relay_->relay_url(up_->qurl("/plain"), {}, std::nullopt, "video");
    QCOMPARE(video_b, video_a); // same token, same local address, the new target
    QCOMPARE(fetch(audio_a, "bytes=0-9").status, 404);
    // 200 rather than 206 shows that the new target answers: /plain ignores the range.
    QCOMPARE(fetch(video_b, "bytes=0-9").status, 200);
    QVERIFY(!relay_->route("audio").has_value());
}

void TestStreamRelay::upstream_death_mid_body_resumed()
{
    // The server breaks off two answers before they are complete.
    up_->die_mid_body = 2;
    const QString url = relay_->relay_url(up_->qurl("/flaky"), {}, std::nullopt, "video");
    const Got got = fetch(url);
    QCOMPARE(got.status, 200);
    QCOMPARE(qint64(got.body.size()), up_->size());
    QVERIFY(got.body == QByteArray::fromStdString(up_->blob()));
    // Each break is resumed from the byte where it happened.
    bool resumed = false;
    // The first break comes after 524288 bytes; the next request starts there and again spans a
    // full chunk: 524288 + 1048576 - 1 = 1572863.
    for (const auto &seen : up_->seen())
        resumed = resumed || seen.range == "bytes=524288-1572863";
    QVERIFY(resumed);
    // An unbroken read takes four requests. With two breaks of half a chunk each the requests
    // start at 0, 524288, 1048576, 2097152 and 3145728.
    QCOMPARE(up_->count("/flaky"), 5);
    // A broken connection is resumed at the same address; it is no sign that the address has
    // expired.
    QCOMPARE(refreshes_.load(), 0);
}

void TestStreamRelay::answer_never_switches_to_another_video()
{
    // The upstream breaks off while the learner opens another video under the same token: the
    // old answer resumes from its own address and never carries on with the new video's bytes.
    up_->die_mid_body = 1;
    // Makes the server pause at the break until the test clears the flag, so the new video is
    // surely opened in the middle of the answer.
    up_->hold_break = true;
    up_->holding = false;
    const QString url = relay_->relay_url(up_->qurl("/flaky"), {}, std::nullopt, "video");
    Got got;
    std::thread reader([&] { got = fetch(url); });
    // Waits until the server has reached the break; opening the other video earlier would not test
    // the resumption.
    QTRY_VERIFY(up_->holding.load());
    {
        std::lock_guard lock(mutex_);
        page_ = QStringLiteral("https://site.example/watch?v=other");
    }
    relay_->relay_url(up_->qurl("/fresh"), {}, std::nullopt, "video");
    up_->hold_break = false;
    // The thread writes to got, so it may be read only after the join.
    reader.join();
    // Not one request for the old answer may go to the new target.
    QCOMPARE(up_->count("/fresh"), 0);
    QVERIFY(got.body == QByteArray::fromStdString(up_->blob()));
}

void TestStreamRelay::secret_path_and_host_checked()
{
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    QVERIFY(url.startsWith(relay_->base_url() + "/"));
    // The last path segment of the base address is the secret; without it, or with a wrong or
    // shortened one, a known token still gives 404.
    const QString secret = relay_->base_url().section('/', -1);
    QCOMPARE(secret.size(), 32);
    const QString root = QString("http://127.0.0.1:%1").arg(relay_->port());
    QCOMPARE(fetch(root + "/video").status, 404);
    QCOMPARE(fetch(root + "/" + QString(32, 'a') + "/video").status, 404);
    QCOMPARE(fetch(root + "/" + secret.left(31) + "/video").status, 404);
    // With the right secret the token must match in full: "videox" is not "video".
    QCOMPARE(fetch(url + "x").status, 404);

    // A page in a browser reaching the port under its own name is refused.
    QCOMPARE(fetch(url, "bytes=0-9", "GET", {{"Host", "attacker.example"}}).status, 403);
    QCOMPARE(fetch(url, "bytes=0-9", "GET",
                   {{"Host", QString("attacker.example:%1").arg(relay_->port()).toUtf8()}})
                 .status,
             403);
    // Loopback under its other name is accepted, as long as the port is given with it.
    QCOMPARE(fetch(url, "bytes=0-9", "GET", {{"Host", QString("localhost:%1").arg(relay_->port()).toUtf8()}})
                 .status,
             206);
    // Just the localhost request reached the upstream; the others were turned away before a fetch.
    QCOMPARE(up_->count("/blob"), 1);
}

void TestStreamRelay::idle_connections_leave_workers_free()
{
    // More kept-alive readers than the relay has workers, each gone quiet after one answer (a
    // player whose buffer is full): none of them may keep a later reader waiting for a worker
    // through the seconds a keep-alive time-out lasts.
    constexpr int ANSWER_WAIT_MS = 3000;
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    // The request line takes the path alone, while fetch() works with the whole address.
    const QByteArray path = QUrl(url).path().toLatin1();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(relay_->port());
    std::vector<std::unique_ptr<RawConnection>> quiet;
    for (int i = 0; i < StreamRelay::WORKERS + 4; ++i) {
        // The vector keeps each connection open to the end of the test; closing them would free
        // the workers and prove nothing.
        quiet.push_back(std::make_unique<RawConnection>(relay_->port()));
        QVERIFY2(quiet.back()->get(path, host, "bytes=0-9", ANSWER_WAIT_MS) == slice(up_->blob(), 0, 9),
                 qPrintable(QString("reader %1 got no answer").arg(i + 1)));
    }
    // With every one of them still open, a new reader is answered.
    RawConnection fresh(relay_->port());
    QVERIFY(fresh.get(path, host, "bytes=100-199", ANSWER_WAIT_MS) == slice(up_->blob(), 100, 199));
}

void TestStreamRelay::connection_burst_is_answered()
{
    // Players starting together, or reconnecting after their few kept-alive requests, connect
    // in bursts. A handshake dropped from a full listen queue is retried by the client only a
    // second later, then two, then four, for as long as the burst overflows the queue again;
    // every reader of a burst several times the worker pool must be answered promptly.
    constexpr int READERS = 8 * StreamRelay::WORKERS;
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const QByteArray path = QUrl(url).path().toLatin1();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(relay_->port());
    std::vector<std::unique_ptr<RawConnection>> burst;
    // All the connections are started before the first request is sent, so they pile up in the
    // listen queue together.
    for (int i = 0; i < READERS; ++i)
        burst.push_back(std::make_unique<RawConnection>(relay_->port()));
    // One limit for the whole burst: a reader served late by the handshake retries uses up the
    // time of those after it.
    const Deadline deadline = after_ms(3000);
    for (int i = 0; i < READERS; ++i)
        QVERIFY2(burst[size_t(i)]->send_get(path, host, "bytes=0-9", deadline),
                 qPrintable(QString("reader %1 not connected").arg(i + 1)));
    // Reading in turn does not hold up the others: their short answers wait in the socket buffers.
    for (int i = 0; i < READERS; ++i)
        QVERIFY2(burst[size_t(i)]->read_answer(deadline) == slice(up_->blob(), 0, 9),
                 qPrintable(QString("reader %1 got no answer").arg(i + 1)));
}

void TestStreamRelay::late_first_request_is_read()
{
    // On a busy machine a player's request can arrive a while after its connection was
    // accepted; the relay must still read it rather than drop the connection.
    const QString url = relay_->relay_url(up_->qurl("/blob"), {}, std::nullopt, "video");
    const QByteArray path = QUrl(url).path().toLatin1();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(relay_->port());
    RawConnection late(relay_->port());
    // The connection is already under way and stays silent for 300 ms; the 3000 ms for the answer
    // start only afterwards.
    QThread::msleep(300);
    QVERIFY(late.get(path, host, "bytes=0-9", 3000) == slice(up_->blob(), 0, 9));
}

QTEST_GUILESS_MAIN(TestStreamRelay)
#include "test_stream_relay.moc"
