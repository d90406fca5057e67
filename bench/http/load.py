#!/usr/bin/env python3
"""Load for the HTTP benchmark, on 127.0.0.1 only.

  load.py normal <port> <seconds>    20 clients, 200 requests a second in
      all, one connection per request, alternating "/" and an unknown path.
  load.py hostile <port> <seconds>   64 peers that send a head one byte
      every few seconds and never finish, malformed requests on new
      connections, and 20 normal requests a second that are timed.

Prints one "LOAD" line: requests sent, answered, failed, latency p50, p99
and max in milliseconds.
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "shared"))
from bench_game import http_get  # noqa: E402

mode, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
lock = threading.Lock()
latencies = []
failures = [0]
reasons = {}
sent = [0]


def one_request(path):
    started = time.monotonic()
    try:
        data = http_get(port, path.encode())
        ok = data.startswith(b"HTTP/1.0 ")
        reason = "bad answer %r" % data[:20]
    except OSError as e:
        ok = False
        reason = type(e).__name__
    with lock:
        sent[0] += 1
        if ok:
            latencies.append((time.monotonic() - started) * 1000.0)
        else:
            failures[0] += 1
            reasons[reason] = reasons.get(reason, 0) + 1


def client(index, rate, end):
    interval = 1.0 / rate
    next_at = time.monotonic() + index * interval / 20
    n = 0
    while time.monotonic() < end:
        one_request("/" if n % 2 == 0 else "/no/such/page")
        n += 1
        next_at += interval
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def slow_peer(end):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET / HTTP/1.0\r\n")
        while time.monotonic() < end:
            time.sleep(2)
            s.sendall(b"X")
        s.close()
    except OSError:
        pass


MALFORMED = [b"GET\r\n\r\n", b"GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
             b"GET / HTTP/1.0\r\nContent-Length: 600000\r\n\r\n",
             b"GET / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", b"\x00\xff\r\n\r\n"]


def malformed(end):
    i = 0
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(MALFORMED[i % len(MALFORMED)])
            s.settimeout(5)
            while s.recv(4096):
                pass
            s.close()
        except OSError:
            pass
        i += 1
        time.sleep(0.02)


end = time.monotonic() + seconds
threads = []
if mode == "normal":
    threads = [threading.Thread(target=client, args=(i, 10.0, end)) for i in range(20)]
else:
    threads = [threading.Thread(target=slow_peer, args=(end,)) for _ in range(64)]
    threads += [threading.Thread(target=malformed, args=(end,)) for _ in range(4)]
    threads += [threading.Thread(target=client, args=(i, 1.0, end)) for i in range(20)]
for t in threads:
    t.start()
for t in threads:
    t.join()
lat = sorted(latencies)


def pct(p):
    return lat[min(len(lat) - 1, int(round((len(lat) - 1) * p)))] if lat else -1.0


print("LOAD mode=%s sent=%d answered=%d failed=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f"
      % (mode, sent[0], len(lat), failures[0], pct(0.5), pct(0.99), pct(1.0)), flush=True)
if reasons:
    print("LOAD failures: %r" % reasons, flush=True)
