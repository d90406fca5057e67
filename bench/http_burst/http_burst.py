#!/usr/bin/env python3
"""Bursts of honest uploads and peers that never read their answers, against
the web server of this build and of earlier builds in the same run.
Usage: http_burst.py EXE [BASELINE_EXE ...] [--rounds N] [--tries N]

  burst    rounds (default 5) of 128 peers at once, each posting a 500 KB
           body to a game route, all from 127.0.0.1 and then from four
           loopback addresses. Per build and spread: requests reset, left
           unanswered (anything but the whole answer), the game's ticks a
           second over the rounds and the longest gap between two ticks.
           Targets: no reset, nothing unanswered, >= 45 ticks a second and
           no gap over 100 ms (on a quiet machine).
  unread   four addresses with 32 connections each ask a game route for a
           4 MB answer, never read it, and ask again when the server closes
           one or after 20 s; meanwhile another peer asks for the console's
           "/" every 2 s (tries, default 21; 3 s to answer). Per build: how
           many were answered, the slowest, and the engine's resident memory
           (median and peak). Targets: every "/" answered within 1 s;
           resident memory far below the 512 MB the answers would hold.

The control requests (start, stop, quit) come from 127.0.0.9, a peer of
its own.
"""
import os
import select
import shutil
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import ServingGame, executables_and_options, load_average  # noqa: E402

BODY_BYTES = 500 * 1024
CONTROL = "127.0.0.9"


def exchange(port, data, source, timeout=120.0):
    """The whole answer to one raw request from source, read until the
    server closes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    finally:
        s.close()


class Game(ServingGame):
    """The game; big_bytes sets the size of its "/big" (default 4 MB)."""

    def __init__(self, exe, big_bytes=None):
        config = (lambda port: "%d" % port) if big_bytes is None else (lambda port: "%d %d" % (port, big_bytes))
        super().__init__(exe, HERE, config, "quovant-httpburst-")

    def control(self, path):
        return exchange(self.port, b"GET " + path + b" HTTP/1.0\r\n\r\n", CONTROL, 30.0)

    def finish(self):
        try:
            self.control(b"/bench/quit")
        except OSError:
            pass
        self.proc.wait(timeout=60)
        self.out.close()
        shutil.rmtree(self.dir)


def burst(game, rounds, addresses):
    """rounds of 128 uploads at once; returns (reset, unanswered, ticks a
    second, longest gap in ms)."""
    body = b"y" * BODY_BYTES
    request = b"POST /up HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body
    expect = b"ok %d" % len(body)
    counts = {"reset": 0, "unanswered": 0}
    lock = threading.Lock()

    def peer(source):
        try:
            got = exchange(game.port, request, source)
            outcome = None if got.startswith(b"HTTP/1.0 200") and got.endswith(expect) else "unanswered"
        except (ConnectionResetError, BrokenPipeError):
            outcome = "reset"
        except OSError:
            outcome = "unanswered"
        if outcome:
            with lock:
                counts[outcome] += 1

    game.control(b"/bench/start")
    for _ in range(rounds):
        threads = [threading.Thread(target=peer, args=("127.0.0.%d" % (1 + i % addresses),)) for i in range(128)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    stats = dict(kv.split("=") for kv in game.control(b"/bench/stop").split(b"\r\n\r\n", 1)[1].decode().split())
    rate = int(stats["ticks"]) / max(float(stats["seconds"]), 1e-9)
    return counts["reset"], counts["unanswered"], rate, int(stats["gap_ms"])


class UnreadPeer(threading.Thread):
    """32 connections from one address asking for /big and never reading;
    a connection the server closes, or one 20 s old, asks again."""

    def __init__(self, port, source, stop):
        super().__init__(daemon=True)
        self.port, self.source, self.stop = port, source, stop

    def open_one(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5, source_address=(self.source, 0))
            s.sendall(b"GET /big HTTP/1.0\r\n\r\n")
            s.setblocking(False)
            return s, time.monotonic()
        except OSError:
            return None, time.monotonic()

    def run(self):
        poller = select.poll()
        conns = [(None, 0.0)] * 32
        owner = {}

        def replace(i):
            s = conns[i][0]
            if s is not None:
                poller.unregister(s)
                del owner[s.fileno()]
                s.close()
            conns[i] = self.open_one()
            if conns[i][0] is not None:
                poller.register(conns[i][0], select.POLLRDHUP | select.POLLHUP | select.POLLERR)
                owner[conns[i][0].fileno()] = i

        while not self.stop.is_set():
            now = time.monotonic()
            for i, (s, since) in enumerate(conns):
                if s is None or now - since > 20.0:
                    replace(i)
            for fd, _ in poller.poll(50):
                if fd in owner:
                    replace(owner[fd])
        for s, _ in conns:
            if s is not None:
                s.close()


def unread(game, tries):
    """Returns (answered, slowest s, median MB, peak MB)."""
    stop = threading.Event()
    peers = [UnreadPeer(game.port, "127.0.0.%d" % (2 + i), stop) for i in range(4)]
    for p in peers:
        p.start()
    time.sleep(3.0)
    answered, slowest, rss = 0, 0.0, []
    for _ in range(tries):
        started = time.monotonic()
        try:
            got = exchange(game.port, b"GET / HTTP/1.0\r\n\r\n", "127.0.0.6", 3.0)
            ok = got.startswith(b"HTTP/1.0 200")
        except OSError:
            ok = False
        took = time.monotonic() - started
        answered += 1 if ok else 0
        slowest = max(slowest, took if ok else 3.0)
        rss.append(game.rss_mb())
        time.sleep(max(0.0, 2.0 - took))
    stop.set()
    for p in peers:
        p.join()
    return answered, slowest, statistics.median(rss), max(rss)


def main():
    exes, options = executables_and_options(sys.argv[1:], {"rounds": 5, "tries": 21})
    rounds, tries = options["rounds"], options["tries"]
    print("load average at the start: " + load_average())
    print("burst: %d rounds of 128 peers posting %d KB (targets: 0 reset, 0 unanswered, >= 45 ticks/s, gap <= 100 ms)"
          % (rounds, BODY_BYTES // 1024))
    for exe in exes:
        game = Game(exe)
        try:
            game.control(b"/bench/start")
            time.sleep(10.0)
            stats = dict(kv.split("=") for kv in game.control(b"/bench/stop").split(b"\r\n\r\n", 1)[1].decode().split())
        finally:
            game.finish()
        print("  %-60s idle 10 s (the machine's floor)                %5.1f ticks/s  longest gap %4d ms  (load %s)"
              % (exe[-60:], int(stats["ticks"]) / float(stats["seconds"]), int(stats["gap_ms"]), load_average()))
        for addresses in (1, 4):
            game = Game(exe)
            try:
                reset, lost, rate, gap = burst(game, rounds, addresses)
            finally:
                game.finish()
            print("  %-60s %d address%s  reset %3d  unanswered %3d  %5.1f ticks/s  longest gap %4d ms  (load %s)"
                  % (exe[-60:], addresses, "" if addresses == 1 else "es", reset, lost, rate, gap, load_average()))
    print("unread: 4 x 32 peers asking for 4 MB they never read; another peer asks for \"/\" every 2 s "
          "(targets: all answered within 1 s, memory bounded)")
    for exe in exes:
        game = Game(exe)
        try:
            answered, slowest, median, peak = unread(game, tries)
        finally:
            game.finish()
        print("  %-60s \"/\" answered %2d of %d, slowest %.2f s  resident median %6.1f MB, peak %6.1f MB  (load %s)"
              % (exe[-60:], answered, tries, slowest, median, peak, load_average()))
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
