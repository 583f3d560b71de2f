#pragma once

#include "fakes/loopback_server.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

// A video CDN on 127.0.0.1 serving one blob of a few MB:
//   /blob, /fresh   byte ranges as a CDN does (206 + Content-Range, suffix ranges included;
//                   200 without Range)
//   /plain          ignores Range: 200, the whole blob, no Content-Range
//   /gone           404        /expired   403
//   /flaky          like /blob, but the next `die_mid_body` answers break off halfway
// Every request's path and Range header are recorded.
class FakeStreamServer {
public:
    explicit FakeStreamServer(size_t size = 3 * 1024 * 1024 + 12345) : blob_(make_blob(size))
    {
        auto ranged = [this](const httplib::Request &req, httplib::Response &res) {
            serve_range(req, res, false);
        };
        server_.http.Get("/blob", ranged);
        server_.http.Get("/fresh", ranged);
        server_.http.Get("/flaky", [this](const httplib::Request &req, httplib::Response &res) {
            serve_range(req, res, true);
        });
        server_.http.Get("/plain", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            clear_ranges(req);
            res.set_content(blob_, "video/mp4");
        });
        server_.http.Get("/gone", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.status = 404;
        });
        server_.http.Get("/expired", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.status = 403;
        });
        server_.start();
    }

    static std::string make_blob(size_t size)
    {
        std::string b(size, '\0');
        for (size_t i = 0; i < size; ++i)
            b[i] = char((i * 31 + i / 7) % 251);
        return b;
    }

    const std::string &blob() const { return blob_; }
    qint64 size() const { return qint64(blob_.size()); }
    std::string url(const std::string &path) const { return server_.url(path); }
    QString qurl(const std::string &path) const { return QString::fromStdString(server_.url(path)); }

    struct Seen {
        std::string path;
        std::string range;
    };
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int count(const std::string &path) const
    {
        int n = 0;
        for (const auto &s : seen())
            n += s.path == path;
        return n;
    }
    void forget()
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    std::atomic<int> die_mid_body{0};
    // While set, a dying answer waits at its break point (and says so in `holding`).
    std::atomic<bool> hold_break{false};
    std::atomic<bool> holding{false};

private:
    void record(const httplib::Request &req)
    {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.path, req.get_header_value("Range")});
    }

    static void clear_ranges(const httplib::Request &req)
    {
        const_cast<httplib::Request &>(req).ranges.clear();
    }

    void serve_range(const httplib::Request &req, httplib::Response &res, bool flaky)
    {
        record(req);
        clear_ranges(req);
        const qint64 total = size();
        qint64 first = 0, last = total - 1;
        const std::string header = req.get_header_value("Range");
        std::smatch m;
        const bool ranged = std::regex_match(header, m, std::regex(R"(bytes=(\d*)-(\d*))")) &&
                            (m[1].length() || m[2].length());
        if (ranged) {
            if (m[1].length()) {
                first = std::stoll(m[1]);
                if (m[2].length())
                    last = std::min(last, std::stoll(m[2]));
            } else {
                // The last N bytes; an empty suffix is unsatisfiable.
                const qint64 n = std::stoll(m[2]);
                first = n == 0 ? total : std::max<qint64>(0, total - n);
            }
            if (first >= total) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                return;
            }
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(total));
        }
        res.set_header("Accept-Ranges", "bytes");
        const size_t length = size_t(last - first + 1);
        const bool die = flaky && die_mid_body.fetch_sub(1) > 0;
        res.set_content_provider(
            length, "video/mp4", [this, first, length, die](size_t offset, size_t, httplib::DataSink &sink) {
                if (die && offset >= length / 2) {
                    holding = true;
                    while (hold_break)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return false; // the node resets the connection halfway
                }
                const size_t n = std::min<size_t>(die ? length / 2 - offset : length - offset, 65536);
                sink.write(blob_.data() + first + offset, n);
                return true;
            });
    }

    std::string blob_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    LoopbackServer server_; // last: stopped before anything its handlers use goes away
};
