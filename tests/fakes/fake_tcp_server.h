#pragma once

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A raw TCP listener on 127.0.0.1 for peers that are not HTTP servers: an HTTP proxy that
// answers CONNECT with a scripted status line, a SOCKS-like port that answers garbage, a
// service that accepts and never speaks. Counts connections and keeps the first request.
class FakeTcpServer {
public:
    // reply: bytes sent after the first request line arrives; empty = stay silent.
    explicit FakeTcpServer(std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n")
        : reply_(std::move(reply))
    {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~FakeTcpServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        std::lock_guard lock(mutex_);
        for (int c : clients_)
            ::close(c);
    }
    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    std::string first_request() const
    {
        std::lock_guard lock(mutex_);
        return first_request_;
    }

    // A loopback port that nothing listens on (bound and closed again).
    static int closed_port()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback_address(0);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

private:
    void loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            ++connections_;
            std::string request;
            char buf[512];
            for (int i = 0; i < 20 && request.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) != 1)
                    continue;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            {
                std::lock_guard lock(mutex_);
                if (first_request_.empty())
                    first_request_ = request;
                clients_.push_back(c); // silent peers keep the connection open
            }
            if (!reply_.empty())
                ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string first_request_;
    std::vector<int> clients_;
    std::thread thread_;
};
