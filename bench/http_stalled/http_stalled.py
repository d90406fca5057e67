#!/usr/bin/env python3
"""Peers that take the start of a large answer and stop reading, against a
peer that reads it at full speed, with the web server of this build and of
earlier builds in the same run.
Usage: http_stalled.py EXE [BASELINE_EXE ...] [--seconds N] [--buffer KB]

The game (bench/http_burst's) answers GET /big with 31 MB. Four peers, each
from a loopback address of its own (127.0.0.20 on), ask for it, take its
first megabyte at full speed and stop reading; whenever the server ends
their answer (drops it, or refuses it with 503) they ask again at once.
Their receive buffers are KB (default 256; 0: the system's own, which on a
machine that allows buffers of tens of MB takes so much of each answer off
the server's hands that the four no longer fill its answer budget). A
fifth peer (127.0.0.30) asks for it every 2 s and reads it at full speed;
a sixth (127.0.0.31) asks for the console's "/" every 2 s (3 s to answer).
Over SECONDS (default 170) per build: when the fifth's first whole answer
came (seconds from the start), its answers whole out of its tries (and
those refused and cut), "/" answered out of asked and the slowest, the
stalled peers' asks, the game's ticks a second, its longest gap between
two ticks and its CPU time in % of one core.
Targets: the fifth's first whole answer soon after the stalled peers have
taken nothing for 90 s (what a reader with a 4 MB receive buffer may go
without taking at the minimum rate; their first step, 1.5 MB, is larger
than any that lasts less at the rate), and most of its tries whole after
(each of the four, once its answer gave way, gets a window's patience
for two minutes); every "/" answered; the game's ticks a second as with
no peers.

The control requests (start, stop, quit) come from 127.0.0.9, a peer of
its own.
"""
import os
import select
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "http_burst"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import asking_socket, cpu_seconds, executables_and_options, load_average  # noqa: E402
from http_burst import Game, exchange  # noqa: E402

BIG_BYTES = 31 << 20
TAKEN = 1 << 20
EVERY = 2.0


class Stalled:
    """One peer that takes the first TAKEN bytes of its answer and stops
    reading, asking again at once when the answer ends."""

    def __init__(self, source, buffer_bytes):
        self.source = source
        self.buffer = buffer_bytes
        self.sock = None
        self.asks = 0

    def ask(self, port):
        self.sock = asking_socket(port, self.source, b"GET /big HTTP/1.0\r\n\r\n", self.buffer)
        if self.sock is None:
            return
        self.asks += 1
        self.got = 0

    def step(self, port):
        if self.sock is None:
            self.ask(port)
            return
        while self.got < TAKEN:
            try:
                data = self.sock.recv(min(65536, TAKEN - self.got))
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if not data:
                self.sock.close()
                self.sock = None
                return
            self.got += len(data)
        # Reads no more; only sees the server's end.
        p = select.poll()
        p.register(self.sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        if p.poll(0):
            self.sock.close()
            self.sock = None


class Asker(threading.Thread):
    """Asks for path every EVERY seconds from source, reading the whole
    answer at full speed (timeout seconds at most), and sorts what came."""

    def __init__(self, port, source, path, expect_bytes, timeout, started, stop):
        super().__init__(daemon=True)
        self.port, self.source, self.path, self.expect = port, source, path, expect_bytes
        self.timeout, self.started, self.stop = timeout, started, stop
        self.tries = self.whole = self.refused = self.cut = 0
        self.first_whole = None
        self.slowest = 0.0

    def run(self):
        while not self.stop.is_set():
            asked = time.monotonic()
            try:
                got = exchange(self.port, b"GET " + self.path + b" HTTP/1.0\r\n\r\n", self.source, self.timeout)
            except OSError:
                got = b""
            took = time.monotonic() - asked
            if self.stop.is_set():
                break
            self.tries += 1
            head = got.find(b"\r\n\r\n")
            if got.startswith(b"HTTP/1.0 503"):
                self.refused += 1
            elif got.startswith(b"HTTP/1.0 200") and head >= 0 and (
                    self.expect is None or len(got) == head + 4 + self.expect):
                self.whole += 1
                self.slowest = max(self.slowest, took)
                if self.first_whole is None:
                    self.first_whole = time.monotonic() - self.started
            else:
                self.cut += 1
                self.slowest = max(self.slowest, took)
            self.stop.wait(max(0.0, EVERY - took))


def run(exe, seconds, buffer_bytes):
    """One run of one build; returns the figures."""
    game = Game(exe, BIG_BYTES)
    stalled = [Stalled("127.0.0.%d" % (20 + i), buffer_bytes) for i in range(4)]
    stop = threading.Event()
    try:
        game.control(b"/bench/start")
        cpu_before = cpu_seconds(game.proc.pid)
        started = time.monotonic()
        reader = Asker(game.port, "127.0.0.30", b"/big", BIG_BYTES, 60.0, started, stop)
        root = Asker(game.port, "127.0.0.31", b"/", None, 3.0, started, stop)
        # The stalled peers ask first, the fifth a moment later.
        for s in stalled:
            s.step(game.port)
        time.sleep(0.5)
        reader.start()
        root.start()
        while time.monotonic() - started < seconds:
            for s in stalled:
                s.step(game.port)
            time.sleep(0.01)
        stop.set()
        cpu = cpu_seconds(game.proc.pid) - cpu_before
        stats = dict(kv.split("=") for kv in game.control(b"/bench/stop").split(b"\r\n\r\n", 1)[1].decode().split())
        reader.join()
        root.join()
        for s in stalled:
            if s.sock is not None:
                s.sock.close()
    finally:
        game.finish()
    return {
        "first": reader.first_whole,
        "whole": reader.whole,
        "tries": reader.tries,
        "refused": reader.refused,
        "cut": reader.cut,
        "roots": root.whole,
        "root_tries": root.tries,
        "root_slowest": root.slowest,
        "stalled_asks": sum(s.asks for s in stalled),
        "tps": int(stats["ticks"]) / max(float(stats["seconds"]), 1e-9),
        "gap_ms": int(stats["gap_ms"]),
        "cpu": 100.0 * cpu / (time.monotonic() - started),
    }


def main():
    exes, options = executables_and_options(sys.argv[1:], {"seconds": 170.0, "buffer": 256})
    seconds, buffer_kb = options["seconds"], options["buffer"]
    print("load average at the start: " + load_average())
    print("4 peers (receive buffers %s) take the first MB of a %d MB answer and stop reading, asking again at once "
          "when it ends; a fifth asks every %g s and reads at full speed; \"/\" every %g s; %g s a build"
          % ("%d KB" % buffer_kb if buffer_kb else "the system's", BIG_BYTES >> 20, EVERY, EVERY, seconds))
    for exe in exes:
        f = run(exe, seconds, buffer_kb * 1024)
        first = "%6.1f s" % f["first"] if f["first"] is not None else "  none  "
        print("  %-60s first whole %s  whole %3d of %3d (refused %3d, cut %2d)  \"/\" %3d of %3d (slowest %.2f s)  "
              "stalled asks %5d  %5.1f ticks/s  longest gap %4d ms  CPU %5.1f%%  (load %s)"
              % (exe[-60:], first, f["whole"], f["tries"], f["refused"], f["cut"], f["roots"], f["root_tries"],
                 f["root_slowest"], f["stalled_asks"], f["tps"], f["gap_ms"], f["cpu"], load_average()))
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
