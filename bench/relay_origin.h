#pragma once

// The upstream of the relay benchmarks: a CDN-like server on 127.0.0.1 holding one file in
// memory, byte ranges answered with 206, the whole file with 200.

#include "utils/loopback_listen.h"

#include <QString>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

constexpr size_t BLOB_BYTES = 32u * 1024 * 1024;

class Origin {
public:
    // `threads`: connections served at once (the relay keeps up to its worker count open).
    explicit Origin(size_t size, size_t threads = 32) : blob_(size, '\0')
    {
        for (size_t i = 0; i < blob_.size(); ++i)
            blob_[i] = char(i * 131 % 251);
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        server_.Get("/media",
                    [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
        // The relay opens a connection per request.
        port_ = bind_loopback(server_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Origin()
    {
        server_.stop();
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/media").arg(port_); }
    const std::string &blob() const { return blob_; }

private:
    void serve(const httplib::Request &req, httplib::Response &res)
    {
        const_cast<httplib::Request &>(req).ranges.clear();
        size_t first = 0, last = blob_.size() - 1;
        std::smatch m;
        const std::string range = req.get_header_value("Range");
        if (std::regex_match(range, m, std::regex(R"(bytes=(\d+)-(\d*))"))) {
            first = std::stoull(m[1]);
            if (m[2].length())
                last = std::min<size_t>(last, std::stoull(m[2]));
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(blob_.size()));
        }
        res.set_header("Accept-Ranges", "bytes");
        const size_t length = last - first + 1;
        res.set_content_provider(
            length, "video/mp4", [this, first, length](size_t offset, size_t, httplib::DataSink &sink) {
                sink.write(blob_.data() + first + offset, std::min<size_t>(length - offset, 65536));
                return true;
            });
    }

    std::string blob_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};
