/*
 * One background thread takes connections in turn, so a client waits while an earlier one is
 * handled. The port is known before that thread starts. The destructor sets stop_ and joins before
 * it closes the listening socket that run() polls.
 */
#pragma once

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// A TCP server on 127.0.0.1 that reads the start of each request and then resets the
// connection (RST), as a crashed or overloaded peer would.
class ResetServer {
public:
    ResetServer()
    {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ResetServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void run()
    {
        while (!stop_) {
            // The 20 ms limit brings an idle loop back to stop_, so the destructor's join() can
            // return.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            ++accepted_;
            char buf[512];
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 500) > 0)
                (void)::recv(c, buf, sizeof buf, 0);
            // Linger on with zero time makes close() send RST instead of the usual FIN.
            linger l{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};
