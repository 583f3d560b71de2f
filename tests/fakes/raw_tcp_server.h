#pragma once

// A TCP listener on 127.0.0.1 for faults an HTTP server library will not produce: it reads the
// request, then either resets the connection or writes the given bytes and closes.

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class RawTcpServer {
public:
    // Empty reply: the connection is reset (RST) right after the request arrives.
    explicit RawTcpServer(std::string reply = {}) : reply_(std::move(reply))
    {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawTcpServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            char buf[8192];
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 2000) > 0)
                (void)::read(client, buf, sizeof buf);
            if (reply_.empty()) {
                linger l{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                (void)::write(client, reply_.data(), reply_.size());
            }
            ::close(client);
        }
    }
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};
