#!/usr/bin/env python3
"""Loopback HTTP fixture for the client tests. Prints its port on the first
line of standard output, then serves until standard input closes.

  /hello           200 "hello" with a Content-Length
  /big             200, 20000 bytes
  /nolength        200, 3000 bytes without Content-Length (connection close)
  /redirect        302 to /hello
  /missing         404 "nope"
  /nocolon         200 with a header line that has no colon
  /echo            200, the request as text: method, path, headers, body
  /slowhead        waits 2 s before answering
  /bytes/N         200, N bytes (the benchmarks' downloads)
"""
import socket
import sys
import threading
import ssl
import os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, code, data, headers=(), length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        if not length:
            self.close_connection = True

    def answer(self):
        path = self.path.split("?")[0]
        data = self.body()
        if path == "/hello":
            self.send(200, b"hello", [("X-Fixture", "yes")])
        elif path == "/big":
            self.send(200, bytes((i * 7) & 0xFF for i in range(20000)))
        elif path == "/nolength":
            self.send(200, b"x" * 3000, length=False)
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/hello")])
        elif path == "/missing":
            self.send(404, b"nope")
        elif path == "/nocolon":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-First: 1\r\nNoColonHere\r\nContent-Length: 2\r\n\r\nok")
            self.close_connection = True
        elif path == "/echo":
            lines = [self.command, self.path]
            lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
            text = "\n".join(lines).encode() + b"\n\n" + data
            self.send(200, text)
        elif path.startswith("/bytes/"):
            self.send(200, b"b" * int(path[len("/bytes/"):]))
        elif path == "/slowhead":
            import time
            time.sleep(2)
            self.send(200, b"late")
        else:
            self.send(404, b"unknown")

    do_GET = do_POST = do_PUT = do_HEAD = answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 2:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


main()
