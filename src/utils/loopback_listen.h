#pragma once

#include <httplib.h>
#include <sys/socket.h>

// Binds a cpp-httplib server to 127.0.0.1 on a port the system chooses, with a full-size listen
// queue, and returns the port (-1 on failure). The library listens with a backlog of 5: when
// more clients connect at once than that, the kernel drops their handshakes and the clients
// retry only a second or more later (and again, doubling, while the burst lasts), so requests
// wait for seconds with every worker idle.
inline int bind_loopback(httplib::Server &server)
{
    int listener = -1;
    server.set_socket_options([&listener](socket_t sock) {
        httplib::default_socket_options(sock);
        listener = sock;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    server.set_socket_options(httplib::default_socket_options);
    if (port > 0 && listener >= 0)
        ::listen(listener, SOMAXCONN); // on a listening socket this only widens its queue
    return port;
}
