// Many players at once: 64 readers, each on one kept-alive connection, ask for 64 KiB ranges at
// random offsets of a 32 MiB file for 20 s. Reported: the time from each request to its first
// body byte (median, 99th percentile, longest) through the relay and, in the same run, from a
// plain threaded web server (bench/plain_range_server.py, one thread per connection) serving
// the same file. The two loads run one after the other, so each has the machine to itself.

#include "player/core/stream_relay.h"
#include "relay_origin.h"
#include "utils/http_client.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int READERS = 64;
constexpr int SECONDS = 20;
constexpr qint64 RANGE_BYTES = 65536;

struct Load {
    std::vector<double> first_byte_ms; // sorted
    int errors = 0;
};

// One reader: ranges one after the other over one session (kept-alive connection) until the
// deadline; a request still waiting at the deadline is counted when it is answered.
void read_ranges(const QString &url, unsigned seed, Clock::time_point until, std::vector<double> &samples,
                 std::atomic<int> &errors)
{
    HttpSession session;
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> offset(0, qint64(BLOB_BYTES) - RANGE_BYTES);
    std::vector<char> buffer(static_cast<size_t>(RANGE_BYTES));
    while (Clock::now() < until) {
        HttpRequest r;
        r.url = url;
        r.proxy_mode = ProxyMode::None;
        r.connect_timeout_ms = 10000;
        r.read_timeout_ms = 60000;
        const qint64 at = offset(random);
        r.range = QPair<qint64, qint64>(at, at + RANGE_BYTES - 1);
        const auto start = Clock::now();
        try {
            HttpStream stream(r, &session);
            qint64 got = 0;
            for (qint64 n; (n = stream.read(buffer.data(), RANGE_BYTES)) > 0; got += n)
                if (got == 0)
                    samples.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (stream.status() != 206 || got != RANGE_BYTES)
                ++errors;
        } catch (const HttpError &) {
            ++errors;
        }
    }
}

Load run_load(const QString &url)
{
    std::vector<std::vector<double>> samples(READERS);
    std::atomic<int> errors{0};
    std::latch ready(READERS + 1);
    Clock::time_point until;
    std::vector<std::thread> threads;
    for (int i = 0; i < READERS; ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            read_ranges(url, unsigned(i + 1), until, samples[size_t(i)], errors);
        });
    until = Clock::now() + std::chrono::seconds(SECONDS);
    ready.arrive_and_wait();
    for (auto &t : threads)
        t.join();
    Load load;
    for (const auto &s : samples)
        load.first_byte_ms.insert(load.first_byte_ms.end(), s.begin(), s.end());
    std::sort(load.first_byte_ms.begin(), load.first_byte_ms.end());
    load.errors = errors.load();
    return load;
}

void report(const char *name, const Load &load)
{
    const auto &ms = load.first_byte_ms;
    if (ms.empty()) {
        std::printf("  %-13s no answers (%d errors)\n", name, load.errors);
        return;
    }
    std::printf(
        "  %-13s %6zu requests, first byte: median %.2f ms, 99th %.1f ms, longest %.1f ms (%d errors)\n",
        name, ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), load.errors);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Origin origin(BLOB_BYTES);
    QTemporaryFile file;
    if (!file.open() ||
        file.write(origin.blob().data(), qint64(origin.blob().size())) != qint64(BLOB_BYTES) ||
        !file.flush()) {
        std::fprintf(stderr, "cannot write the file for the plain server\n");
        return 1;
    }
    QProcess plain;
    plain.start(QStringLiteral("python3"),
                {QStringLiteral(CORVANE_BENCH_DIR "/plain_range_server.py"), file.fileName()});
    if (!plain.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the plain server did not start\n");
        return 1;
    }
    const int plain_port = plain.readLine().trimmed().toInt();

    RelayHooks hooks;
    hooks.page_url = [] { return std::optional<QString>(); };
    StreamRelay relay(hooks);
    const QString relayed = relay.relay_url(origin.url(), {}, std::nullopt, QStringLiteral("video"));

    std::printf("bench_relay_load: %d readers, %d s each, %lld KiB ranges of a %zu MiB file on 127.0.0.1\n",
                READERS, SECONDS, static_cast<long long>(RANGE_BYTES >> 10), BLOB_BYTES >> 20);
    const Load through_relay = run_load(relayed);
    report("relay", through_relay);
    const Load from_plain = run_load(QStringLiteral("http://127.0.0.1:%1/media").arg(plain_port));
    report("plain server", from_plain);
    if (!through_relay.first_byte_ms.empty() && !from_plain.first_byte_ms.empty())
        std::printf("  longest relay/plain %.2f, median relay/plain %.2f\n",
                    through_relay.first_byte_ms.back() / from_plain.first_byte_ms.back(),
                    through_relay.first_byte_ms[through_relay.first_byte_ms.size() / 2] /
                        from_plain.first_byte_ms[from_plain.first_byte_ms.size() / 2]);
    plain.kill();
    plain.waitForFinished(5000);
    return 0;
}
