#!/usr/bin/env python3
"""The web server's resident memory around bursts of peers, each figure
beside its baseline from the same run: the level just before the burst.
Usage: http_memory.py EXE [rounds of the second burst, default 5]

  answers   twenty peers at once each take a 20 MB answer (the game's own
            route), reading it as fast as they can; a peer told the
            server holds as many large answers as it may (503) asks again
            a fifth of a second later.
  requests  rounds of 128 connections at once, each posting a 500 KB body,
            from four loopback addresses (one address may hold 32).

Resident memory is read from /proc before the burst, at its peak (sampled
every 50 ms) and 2 s and 10 s after it. Target: 10 s after each burst,
within 20 MB of the level before it. Run twice: as the game is, and with a
full collection every two seconds, which shows what is left once the game's
collector has let go of the Strings it made of the requests.
"""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import ServingGame, load_average  # noqa: E402

BODY_BYTES = 500 * 1024


def exchange(port, data, timeout=120.0, source="127.0.0.1"):
    """Bytes of the answer to one raw request, read until the server closes,
    and its first bytes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        s.sendall(data)
        got, start = 0, b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return got, start
            if len(start) < 64:
                start += chunk[:64 - len(start)]
            got += len(chunk)
    finally:
        s.close()


class Game(ServingGame):
    def __init__(self, exe, extra=""):
        super().__init__(exe, HERE, lambda port: "%d %s" % (port, extra), "quovant-httpmem-")

    def finish(self):
        self.stop(b"/bench/quit")


def burst(game, peers, request, expect_bytes):
    """Runs peers clients at once; returns (failed, refused, peak MB)."""
    counts = {"failed": 0, "refused": 0}
    lock = threading.Lock()

    def peer(source):
        ok = False
        for _ in range(100):
            try:
                got, start = exchange(game.port, request, source=source)
            except OSError:
                break
            if not start.startswith(b"HTTP/1.0 503"):
                ok = got >= expect_bytes
                break
            with lock:
                counts["refused"] += 1
            time.sleep(0.2)
        if not ok:
            with lock:
                counts["failed"] += 1

    threads = [threading.Thread(target=peer, args=("127.0.0.%d" % (1 + i % 4),)) for i in range(peers)]
    peak = game.rss_mb()
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, game.rss_mb())
        time.sleep(0.05)
    for t in threads:
        t.join()
    return counts["failed"], counts["refused"], max(peak, game.rss_mb())


def settle(game, seconds=3.0):
    time.sleep(seconds)
    return game.rss_mb()


def report(name, before, peak, after2, after10, failed, refused):
    verdict = "met" if after10 <= before + 20 else "NOT met"
    print("  %-9s before %7.1f  peak %7.1f  +2 s %7.1f  +10 s %7.1f  (+%.1f MB, target <= +20: %s)  failed %d  "
          "refused and asked again %d" % (name, before, peak, after2, after10, after10 - before, verdict, failed, refused))


def run(exe, rounds, extra):
    game = Game(exe, extra)
    try:
        before = settle(game)
        failed, refused, peak = burst(game, 20, b"GET /big HTTP/1.0\r\n\r\n", 20 * 1024 * 1024)
        after2 = settle(game, 2.0)
        after10 = settle(game, 8.0)
        report("answers", before, peak, after2, after10, failed, refused)

        before = game.rss_mb()
        body = b"y" * BODY_BYTES
        request = b"POST /up HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        failed = refused = 0
        peak = before
        for _ in range(rounds):
            f, r, p = burst(game, 128, request, 2)
            failed += f
            refused += r
            peak = max(peak, p)
        after2 = settle(game, 2.0)
        after10 = settle(game, 8.0)
        report("requests", before, peak, after2, after10, failed, refused)
    finally:
        game.finish()


def main():
    exe = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print("load average at the start: " + load_average())
    print("resident MB of the engine around bursts of peers (the baseline: the level before each burst)")
    print(" the game as it is")
    run(exe, rounds, "")
    print(" with GC.start every 2 s")
    run(exe, rounds, "gc")
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
