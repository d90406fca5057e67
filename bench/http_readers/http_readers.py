#!/usr/bin/env python3
"""Steady readers of a large answer, more of them than the web server's
answer budget holds, against the server of this build and of earlier builds
in the same run.
Usage: http_readers.py EXE [BASELINE_EXE ...] [--seconds N] [--readers N]
                       [--deep N]

The game (bench/http_burst's) answers GET /big with 20 MB. The readers (20
by default), each from a loopback address of its own (127.0.0.10 on), ask
for it at once and read it in reads of 4 KB at 15 KB/s each; a reader whose
answer ends short (cut) asks again at once, one refused (503) a second
later. Over SECONDS (default 80) per build, on the machine as it is and
beside one busy process per core: answers finished whole, answers cut,
answers refused, answers under way at the end (each reader's last, begun
and not cut), the megabytes all readers took and the most one answer got
to, the game's ticks a second, the longest gap between two ticks and its
CPU time in % of one core. 20 MB at 15 KB/s take 23 minutes, so no
answer finishes within a run of a few minutes: what shows is whether those
under way are cut, and what the retries cost the game.
Targets: no answer cut; the budget's worth of readers (six of 20 MB in
128 MB) under way to the end; the game's ticks a second and CPU as with
no readers.

Then readers whose systems take their answers in steps far apart: DEEP
(default 10) readers with 4 MB receive buffers (the most a program may ask
for here; each holds 8.3 MB, so its system takes that at once and then
520-785 KB every 26-51 s) of a 31 MB answer, half of them at 15 KB/s and
half at 20 KB/s; those that do not fit the budget are refused and ask
again every 2 s, so a large answer waits all along. On the machine as it
is, SECONDS per build: the same figures.
Target: no answer cut (earlier builds drop them as readers that stopped).

The control requests (start, stop, quit) come from 127.0.0.9, a peer of
its own.
"""
import os
import select
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "http_burst"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import Busy, asking_socket, cpu_seconds, executables_and_options, load_average  # noqa: E402
from http_burst import Game  # noqa: E402

BIG_BYTES = 20 << 20
RATE = 15 * 1024
READ = 4096
REFUSED_WAIT = 1.0
DEEP_BYTES = 31 << 20
DEEP_BUFFER = 4 << 20
DEEP_RATES = (15 * 1024, 20 * 1024)
DEEP_REFUSED_WAIT = 2.0


class Reader:
    """One reader: asks, takes its answer at rate in reads of READ bytes,
    and asks again when the answer ends (refused_wait later when refused);
    receive_buffer (bytes, 0: the system's) fixes its socket's."""

    def __init__(self, source, size=BIG_BYTES, rate=RATE, receive_buffer=0, refused_wait=REFUSED_WAIT):
        self.source = source
        self.size, self.rate, self.buffer, self.refused_wait = size, rate, receive_buffer, refused_wait
        self.sock = None
        self.ask_at = 0.0
        self.whole = self.cut = self.refused = 0
        self.taken = 0
        self.furthest = 0

    def ask(self, port, now):
        self.sock = asking_socket(port, self.source, b"GET /big HTTP/1.0\r\n\r\n", self.buffer)
        if self.sock is None:
            self.ask_at = now + self.refused_wait
            return
        self.asked_at = now
        self.got = 0
        self.start = b""

    def ended(self, now, reset):
        self.furthest = max(self.furthest, self.got)
        self.sock.close()
        self.sock = None
        if self.start.startswith(b"HTTP/1.0 503"):
            self.refused += 1
            self.ask_at = now + self.refused_wait
            return
        head = self.start.find(b"\r\n\r\n")
        if not reset and self.start.startswith(b"HTTP/1.0 200") and head >= 0 and self.got == head + 4 + self.size:
            self.whole += 1
        else:
            self.cut += 1
        self.ask_at = now

    def under_way(self):
        return self.sock is not None and self.start.startswith(b"HTTP/1.0 200")

    def step(self, port, now):
        if self.sock is None:
            if now >= self.ask_at:
                self.ask(port, now)
            return
        while self.got + READ <= self.rate * (now - self.asked_at):
            try:
                data = self.sock.recv(READ)
            except BlockingIOError:
                return
            except OSError:
                self.ended(now, True)
                return
            if not data:
                self.ended(now, False)
                return
            if len(self.start) < 512:
                self.start += data[:512 - len(self.start)]
            self.got += len(data)
            self.taken += len(data)
        # Told of a reset even while nothing is due (and while its system
        # holds megabytes it has not read).
        p = select.poll()
        p.register(self.sock, select.POLLERR | select.POLLHUP)
        if p.poll(0):
            self.ended(now, True)


def run(exe, seconds, count, deep=False):
    """One run of one build (deep: the readers with 4 MB receive buffers);
    returns the figures."""
    if deep:
        game = Game(exe, DEEP_BYTES)
        readers = [Reader("127.0.0.%d" % (10 + i), DEEP_BYTES, DEEP_RATES[i % 2], DEEP_BUFFER, DEEP_REFUSED_WAIT)
                   for i in range(count)]
    else:
        game = Game(exe, BIG_BYTES)
        readers = [Reader("127.0.0.%d" % (10 + i)) for i in range(count)]
    try:
        game.control(b"/bench/start")
        cpu_before = cpu_seconds(game.proc.pid)
        started = time.monotonic()
        while True:
            now = time.monotonic()
            if now - started >= seconds:
                break
            for r in readers:
                r.step(game.port, now)
            time.sleep(0.01)
        cpu = cpu_seconds(game.proc.pid) - cpu_before
        stats = dict(kv.split("=") for kv in game.control(b"/bench/stop").split(b"\r\n\r\n", 1)[1].decode().split())
        under_way = sum(1 for r in readers if r.under_way())
        for r in readers:
            if r.sock is not None:
                r.furthest = max(r.furthest, r.got)
                r.sock.close()
    finally:
        game.finish()
    return {
        "whole": sum(r.whole for r in readers),
        "cut": sum(r.cut for r in readers),
        "refused": sum(r.refused for r in readers),
        "under_way": under_way,
        "taken_mb": sum(r.taken for r in readers) / 1e6,
        "furthest_mb": max([r.furthest for r in readers] or [0]) / 1e6,
        "tps": int(stats["ticks"]) / max(float(stats["seconds"]), 1e-9),
        "gap_ms": int(stats["gap_ms"]),
        "cpu": 100.0 * cpu / (time.monotonic() - started),
    }


def main():
    exes, options = executables_and_options(sys.argv[1:], {"seconds": 80.0, "readers": 20, "deep": 10})
    seconds, count = options["seconds"], options["readers"]
    print("load average at the start: " + load_average())
    print("%d readers of a %d MB answer at %d KB/s in %d-byte reads, %g s a build (targets: 0 cut; the budget's "
          "worth under way to the end)" % (count, BIG_BYTES >> 20, RATE // 1024, READ, seconds))
    for busy in (False, True):
        print("beside one busy process per core:" if busy else "the machine as it is:")
        for exe in exes:
            if busy:
                with Busy():
                    f = run(exe, seconds, count)
            else:
                f = run(exe, seconds, count)
            print("  %-60s whole %2d  cut %4d  refused %5d  under way %2d  taken %6.1f MB (one answer at most "
                  "%5.2f MB)  %5.1f ticks/s  longest gap %4d ms  CPU %5.1f%%  (load %s)"
                  % (exe[-60:], f["whole"], f["cut"], f["refused"], f["under_way"], f["taken_mb"], f["furthest_mb"],
                     f["tps"], f["gap_ms"], f["cpu"], load_average()))
    deep = options["deep"]
    print("%d readers with %d MB receive buffers of a %d MB answer, half at %d and half at %d KB/s, refused ones "
          "asking again every %g s, %g s a build, the machine as it is (target: 0 cut)"
          % (deep, DEEP_BUFFER >> 20, DEEP_BYTES >> 20, DEEP_RATES[0] // 1024, DEEP_RATES[1] // 1024,
             DEEP_REFUSED_WAIT, seconds))
    for exe in exes:
        f = run(exe, seconds, deep, True)
        print("  %-60s whole %2d  cut %4d  refused %5d  under way %2d  taken %6.1f MB (one answer at most "
              "%5.2f MB)  %5.1f ticks/s  longest gap %4d ms  CPU %5.1f%%  (load %s)"
              % (exe[-60:], f["whole"], f["cut"], f["refused"], f["under_way"], f["taken_mb"], f["furthest_mb"],
                 f["tps"], f["gap_ms"], f["cpu"], load_average()))
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
