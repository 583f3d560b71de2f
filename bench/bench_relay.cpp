// Stream relay cost against fetching the same loopback server directly with libcurl: throughput
// of whole-file reads with 1 and 8 concurrent readers, and the time to the first byte of a
// 64 KiB range at random offsets. Everything runs on 127.0.0.1; the figures are ratios to the
// direct peer measured in the same run.

#include "player/core/stream_relay.h"
#include "relay_origin.h"
#include "utils/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TTFB_SAMPLES = 60;
constexpr int ROUNDS = 3;

HttpRequest request_for(const QString &url)
{
    HttpRequest r;
    r.url = url;
    r.proxy_mode = ProxyMode::None;
    r.connect_timeout_ms = 5000;
    r.read_timeout_ms = 10000;
    return r;
}

// Reads the whole resource, counting bytes without keeping them.
qint64 drain(const QString &url)
{
    HttpRequest r = request_for(url);
    std::atomic<qint64> bytes{0};
    r.on_chunk = [&bytes](const char *, size_t n) {
        bytes += qint64(n);
        return true;
    };
    http_request(r);
    return bytes.load();
}

// Processor seconds used by the whole process so far (every thread, user and kernel): on a busy
// machine the cost per byte holds still where the wall clock does not.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Throughput {
    double mb_per_s = 0;
    double cpu_ms_per_gb = 0; // all rounds together
};

// MB/s of `readers` concurrent whole-file reads, the best of a few rounds.
Throughput throughput(const QString &url, int readers)
{
    double best = 0;
    const double cpu_start = cpu_seconds();
    for (int round = 0; round < ROUNDS; ++round) {
        std::atomic<qint64> total{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&] { total += drain(url); });
        for (auto &t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (total.load() != qint64(BLOB_BYTES) * readers)
            std::fprintf(stderr, "short read: %lld bytes\n", static_cast<long long>(total.load()));
        best = std::max(best, double(total.load()) / seconds / 1e6);
    }
    const double gigabytes = double(BLOB_BYTES) * readers * ROUNDS / 1e9;
    return {best, (cpu_seconds() - cpu_start) * 1000 / gigabytes};
}

// Median milliseconds from sending a 64 KiB range request to its first body byte.
double first_byte_ms(const QString &url, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> offset(0, qint64(BLOB_BYTES) - 65536);
    std::vector<double> samples;
    for (int i = 0; i < TTFB_SAMPLES; ++i) {
        HttpRequest r = request_for(url);
        const qint64 at = offset(random);
        r.range = QPair<qint64, qint64>(at, at + 65535);
        Clock::time_point first{};
        r.on_chunk = [&first](const char *, size_t) {
            if (first == Clock::time_point{})
                first = Clock::now();
            return true;
        };
        const auto start = Clock::now();
        http_request(r);
        samples.push_back(std::chrono::duration<double, std::milli>(first - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    Origin origin(BLOB_BYTES);
    RelayHooks hooks;
    hooks.page_url = [] { return std::optional<QString>(); };
    StreamRelay relay(hooks);
    const QString direct = origin.url();
    const QString relayed = relay.relay_url(direct, {}, std::nullopt, QStringLiteral("video"));

    std::printf("bench_relay: %zu MiB file on 127.0.0.1, best of %d rounds\n", BLOB_BYTES >> 20, ROUNDS);
    for (const int readers : {1, 8}) {
        const Throughput d = throughput(direct, readers);
        const Throughput r = throughput(relayed, readers);
        std::printf(
            "  %d reader%s: direct %.0f MB/s, relay %.0f MB/s, relay/direct %.2f; processor time per GB: "
            "direct %.0f ms, relay %.0f ms\n",
            readers, readers == 1 ? " " : "s", d.mb_per_s, r.mb_per_s, r.mb_per_s / d.mb_per_s,
            d.cpu_ms_per_gb, r.cpu_ms_per_gb);
    }
    const double d = first_byte_ms(direct, 7);
    const double r = first_byte_ms(relayed, 7);
    std::printf("  first byte of a 64 KiB range (median of %d): direct %.3f ms, relay %.3f ms, added %.3f ms, "
                "relay/direct %.2f\n",
                TTFB_SAMPLES, d, r, r - d, r / d);
    return 0;
}
