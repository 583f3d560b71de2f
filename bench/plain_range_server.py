#!/usr/bin/env python3
"""The plain web server bench_relay_load compares the relay with: one thread per connection,
HTTP/1.1 keep-alive, byte ranges, one file served with sendfile. Usage: plain_range_server.py FILE.
Listens on 127.0.0.1 on a free port and prints the port on its first output line."""

import http.server
import os
import re
import sys

RANGE = re.compile(r"bytes=(\d+)-(\d*)$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    path_served = ""
    size = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        first, last = 0, self.size - 1
        m = RANGE.match(self.headers.get("Range", ""))
        if m:
            first = int(m[1])
            if m[2]:
                last = min(last, int(m[2]))
            if first > last:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{self.size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{self.size}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        with open(self.path_served, "rb") as f:
            self.connection.sendfile(f, first, last - first + 1)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # every reader connects at once


def main():
    Handler.path_served = sys.argv[1]
    Handler.size = os.path.getsize(sys.argv[1])
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
