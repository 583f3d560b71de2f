#pragma once

// An HTTP proxy on 127.0.0.1 that tunnels every CONNECT, whatever host it names, to one
// loopback port (the fake service), or refuses every CONNECT with 502 when told to. Counts
// the tunnels it opened.

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class FakeConnectProxy {
public:
    explicit FakeConnectProxy(int target_port) : target_(target_port)
    {
        fd_ = listen_on_loopback(port_);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~FakeConnectProxy()
    {
        stop_ = true;
        accept_thread_.join();
        std::lock_guard lock(mutex_);
        for (std::thread &t : pumps_)
            t.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int tunnels() const { return tunnels_; }
    std::atomic<bool> refuse{false};

private:
    void accept_loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard lock(mutex_);
            pumps_.emplace_back([this, client] { serve(client); });
        }
    }
    void serve(int client)
    {
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0)
                return (void)::close(client);
            head.append(buf, size_t(n));
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback_address(target_);
        if (refuse || head.rfind("CONNECT ", 0) != 0
            || ::connect(upstream, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            const std::string no = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            (void)::write(client, no.data(), no.size());
            ::close(upstream);
            return (void)::close(client);
        }
        ++tunnels_;
        const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        (void)::write(client, ok.data(), ok.size());
        const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
        if (!rest.empty())
            (void)::write(upstream, rest.data(), rest.size());
        pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (!stop_) {
            if (::poll(ends, 2, 20) <= 0)
                continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(ends[i].fd, buf, sizeof buf);
                closed = n <= 0 || ::write(ends[1 - i].fd, buf, size_t(n)) != n;
            }
            if (closed)
                break;
        }
        ::close(upstream);
        ::close(client);
    }

    int target_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> tunnels_{0};
    std::mutex mutex_;
    std::list<std::thread> pumps_;
    std::thread accept_thread_;
};
