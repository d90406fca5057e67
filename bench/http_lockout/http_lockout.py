#!/usr/bin/env python3
"""Floods of slow uploads from many peers, against the web server of this
build and of earlier builds in the same run, builds alternating.
Usage: http_lockout.py EXE [BASELINE_EXE ...] [--seconds N] [--rounds N]

Each mix: 128 peers each open an upload of a 500 KB body and send it a byte
every second or two, opening a new one for each the server closes; while
it runs another peer (127.0.0.6) asks for the console's "/" every second
(3 s to answer). Mixes:
  one each    128 loopback addresses (127.1.x.y), one upload each
  five each   the same, and four more uploads each that wait for a slot
  IPv6 /64s   128 IPv6 /64s (2001:db8:0:N::1), one upload each; only in a
              network of its own where 2001:db8::/32 is routed to the
              loopback (scripts/bench.sh sets that up when run as root)
  idle        no flood: the floor of the machine
Per build and mix: how many "/" were answered within 1 s, the slowest, the
game's CPU time in % of one core over the flood (flood set-up included),
its ticks a second and the longest gap between two ticks. Targets: every
"/" answered within 1 s; the flood costs the game a few percent of a core
above idle; >= 45 ticks a second.

The game is bench/http_burst's; its control requests (start, stop, quit)
come from 127.0.0.9, before the flood starts and after it ended.
"""
import os
import random
import select
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "http_burst"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
import bench_game  # noqa: E402
from bench_game import cpu_seconds, executables_and_options, load_average  # noqa: E402
from http_burst import Game, exchange  # noqa: E402

IPV6_FREEBIND = 78
HEAD = b"POST /up HTTP/1.0\r\nContent-Length: 512000\r\n\r\nabc"
ASKER = "127.0.0.6"


def port_below_ephemeral():
    """A port that was free a moment ago, below the range the system hands
    out to outgoing connections: a flood opens thousands, and one of them
    could take a port picked from that range before the game binds it."""
    for port in random.sample(range(20000, 32000), 200):
        s = socket.socket(socket.AF_INET6)
        try:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind(("::", port))
            return port
        except OSError:
            pass
        finally:
            s.close()
    return bench_game.free_port()


# The games of this benchmark listen there.
bench_game.free_port = port_below_ephemeral


def ipv6_ready():
    """True when 2001:db8::/32 is the machine's own (a network of its own)."""
    s = socket.socket(socket.AF_INET6)
    try:
        s.setsockopt(socket.IPPROTO_IPV6, IPV6_FREEBIND, 1)
        s.bind(("2001:db8:0:1::1", 0))
        l = socket.socket(socket.AF_INET6)
        l.bind(("::1", 0))
        l.listen(1)
        s.settimeout(1.0)
        s.connect(l.getsockname()[:2])
        l.close()
        return True
    except OSError:
        return False
    finally:
        s.close()


class Flood(threading.Thread):
    """Each address keeps `each` uploads going, a byte every 1-2 s; a
    connection the server closes is opened again at once."""

    def __init__(self, port, addresses, each):
        super().__init__(daemon=True)
        self.port = port
        # The first connection of every peer, then the second of each...
        self.sources = [a for _ in range(each) for a in addresses]
        self.stop = threading.Event()
        self.reopened = 0

    def open_one(self, source):
        six = ":" in source
        s = socket.socket(socket.AF_INET6 if six else socket.AF_INET)
        try:
            if six:
                s.setsockopt(socket.IPPROTO_IPV6, IPV6_FREEBIND, 1)
            s.bind((source, 0))
            s.settimeout(5.0)
            s.connect(("::1" if six else "127.0.0.1", self.port))
            s.sendall(HEAD)
            s.setblocking(False)
            return s
        except OSError:
            s.close()
            return None

    def run(self):
        poller = select.poll()
        conns = [None] * len(self.sources)
        due = [0.0] * len(self.sources)
        owner = {}
        while not self.stop.is_set():
            now = time.monotonic()
            for i, s in enumerate(conns):
                if s is None:
                    s = conns[i] = self.open_one(self.sources[i])
                    self.reopened += 1
                    due[i] = now + 1.0 + (i % 1000) / 1000.0
                    if s is not None:
                        poller.register(s, select.POLLIN | select.POLLRDHUP)
                        owner[s.fileno()] = i
                elif now >= due[i]:
                    try:
                        s.send(b"u")
                    except OSError:
                        pass
                    due[i] = now + 1.0 + (i % 1000) / 1000.0
            for fd, _ in poller.poll(20):
                i = owner.get(fd)
                if i is None:
                    continue
                try:
                    data = conns[i].recv(512)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    poller.unregister(conns[i])
                    del owner[fd]
                    conns[i].close()
                    conns[i] = None
        for s in conns:
            if s is not None:
                s.close()


def run_mix(exe, addresses, each, seconds):
    """Returns (answered within 1 s, asked, slowest s, CPU %, ticks/s, gap ms)."""
    game = Game(exe)
    try:
        game.control(b"/bench/start")
        started, cpu0 = time.monotonic(), cpu_seconds(game.proc.pid)
        flood = Flood(game.port, addresses, each) if addresses else None
        if flood:
            flood.start()
        time.sleep(3.0)
        asked = answered = 0
        slowest = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t0 = time.monotonic()
            try:
                ok = exchange(game.port, b"GET / HTTP/1.0\r\n\r\n", ASKER, 3.0).startswith(b"HTTP/1.0 200")
            except OSError:
                ok = False
            took = time.monotonic() - t0
            asked += 1
            answered += 1 if ok and took <= 1.0 else 0
            # Not answered (timed out, or closed at once) counts as the
            # longest wait.
            slowest = max(slowest, took if ok else 3.0)
            time.sleep(max(0.0, 1.0 - took))
        if flood:
            flood.stop.set()
            flood.join()
        wall, cpu = time.monotonic() - started, cpu_seconds(game.proc.pid) - cpu0
        stats = dict(kv.split("=") for kv in game.control(b"/bench/stop").split(b"\r\n\r\n", 1)[1].decode().split())
    finally:
        game.finish()
    rate = int(stats["ticks"]) / max(float(stats["seconds"]), 1e-9)
    return answered, asked, slowest, 100.0 * cpu / wall, rate, int(stats["gap_ms"])


def main():
    exes, options = executables_and_options(sys.argv[1:], {"seconds": 20.0, "rounds": 1})
    seconds, rounds = options["seconds"], options["rounds"]
    four = ["127.1.%d.%d" % (i // 100, 1 + i % 100) for i in range(128)]
    six = ["2001:db8:0:%x::1" % (i + 1) for i in range(128)]
    mixes = [("idle", [], 0), ("one each", four, 1), ("five each", four, 5)]
    if ipv6_ready():
        mixes.append(("IPv6 /64s", six, 1))
    else:
        print("IPv6 /64s left out: 2001:db8::/32 is not routed to the loopback here (run as root: "
              "scripts/bench.sh gives the run a network of its own where it is)")
    print("load average at the start: " + load_average())
    print("%d s of asking for \"/\" once a second per mix and build (targets: all within 1 s, a few %% of a core "
          "above idle, >= 45 ticks/s)" % seconds)
    for name, addresses, each in mixes:
        for r in range(rounds):
            for exe in exes:
                answered, asked, slowest, cpu, rate, gap = run_mix(exe, addresses, each, seconds)
                print("  %-10s %-50s \"/\" %2d of %2d within 1 s, slowest %.2f s  game CPU %5.1f%%  %5.1f ticks/s  "
                      "longest gap %4d ms  (load %s)"
                      % (name, exe[-50:], answered, asked, slowest, cpu, rate, gap, load_average()))
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
