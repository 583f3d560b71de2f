#pragma once

#include "utils/loopback_listen.h"

#include <httplib.h>

#include <chrono>
#include <thread>

// A cpp-httplib server on 127.0.0.1 with a free port, serving on its own thread until the
// object goes away. Tests register their routes on `http` before calling start().
class LoopbackServer {
public:
    httplib::Server http;

    int start()
    {
        port_ = bind_loopback(http);
        thread_ = std::thread([this] { http.listen_after_bind(); });
        for (int i = 0; i < 200 && !http.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return port_;
    }
    ~LoopbackServer() { stop(); }
    // Stops listening and waits for the handlers still running. An owner whose handlers use its
    // own members calls this first in its destructor, while those members still exist.
    void stop()
    {
        http.stop();
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string &path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int port_ = -1;
    std::thread thread_;
};
