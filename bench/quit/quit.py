#!/usr/bin/env python3
"""How long quitting takes (run through scripts/bench.sh quit).

  quit.py <exe> <held_file preload> [rounds]

An ordinary quit, with nothing held up: a game playing a sound quits at its
60th tick, by SIGTERM and by request_quit; the time from the request (the
signal sent, or the file the game writes as it asks) to the process's end,
this build against acf30fa (the build before the quit was bounded), rounds
alternating, on the machine as it is and beside one busy process per core:
median and longest, in ms. Target: no slower than acf30fa.

A quit held up: the same game playing a 60 s sound whose reads on the
janitor workers never return (the preload holds them, as a hung network disk
does), then SIGTERM: the time to the process's end and its exit code, this
build against acf30fa (which waits for the read: a run past 20 s is ended
and shown as such). Target: within the quit's 5 s bound plus the log's last
lines.
"""
import os
import signal
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench", "shared"))
from bench_game import Busy, bench_game_dir, headless_env, load_average  # noqa: E402

BASELINE_REV = "acf30fa"
HELD_LIMIT_S = 20.0


def build_of(rev):
    """The executable of an earlier revision (scripts/build-rev.sh)."""
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "build-rev.sh"), rev],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()


def wav(seconds, rate=44100):
    frames = int(seconds * rate)
    data = b"".join(struct.pack("<h", (i % 100) * 100 - 5000) for i in range(frames))
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def wait_for_file(path, limit_s=60.0):
    deadline = time.monotonic() + limit_s
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def one_quit(exe, mode, sound, env_extra=None, ready_name="ready.txt", limit_s=60.0):
    """(seconds from the quit's start to the end, exit code; None when the
    run was ended at limit_s)."""
    d = bench_game_dir(exe, os.path.join(ROOT, "bench", "quit"), {"mode.txt": mode})
    os.makedirs(os.path.join(d, "game", "sounds"))
    with open(os.path.join(d, "game", "sounds", "tone.wav"), "wb") as f:
        f.write(sound)
    env = headless_env()
    env.update(env_extra or {})
    for k, v in list(env.items()):
        env[k] = v.replace("{dir}", d)
    with open(os.path.join(d, "out.txt"), "wb") as out:
        proc = subprocess.Popen(["./" + os.path.basename(exe), "game"], cwd=d, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        if not wait_for_file(os.path.join(d, ready_name)):
            proc.kill()
            proc.wait()
            return None, None
        start = time.monotonic()
        if mode == "sigterm":
            proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None, None
        took = time.monotonic() - start
    subprocess.run(["rm", "-rf", d])
    return took, code


def ordinary(builds, rounds, label):
    print("== an ordinary quit, %s (load %s): ms from the request to the end" % (label, load_average()))
    print("  %-22s %-8s %8s %8s %6s" % ("build", "quit by", "median", "longest", "codes"))
    sound = wav(0.5)
    for mode in ("sigterm", "request"):
        times = {name: [] for name, _ in builds}
        codes = {name: set() for name, _ in builds}
        for _ in range(rounds):
            for name, exe in builds:
                took, code = one_quit(exe, mode, sound)
                if took is not None:
                    times[name].append(took * 1000)
                codes[name].add(code)
        for name, _ in builds:
            t = times[name]
            print("  %-22s %-8s %8.0f %8.0f %6s" % (name, mode, statistics.median(t) if t else float("nan"),
                                                     max(t) if t else float("nan"),
                                                     ",".join(str(c) for c in sorted(codes[name], key=str))))


def held(builds, preload):
    print("== a quit held up by a janitor worker inside a read that never returns (load %s)" % load_average())
    print("  %-22s %10s %6s" % ("build", "quit s", "code"))
    sound = wav(60.0)
    env = {"LD_PRELOAD": preload, "QUOVANT_HOLD_FILE": "{dir}/game/sounds/tone.wav",
           "QUOVANT_HOLD_THREADS": "janitor", "QUOVANT_HOLD_NOTE": "{dir}/.held"}
    for name, exe in builds:
        took, code = one_quit(exe, "sigterm", sound, env, ready_name=".held", limit_s=HELD_LIMIT_S)
        print("  %-22s %10s %6s" % (name, "> %.0f" % HELD_LIMIT_S if took is None else "%.2f" % took,
                                    "-" if code is None else code))


def main():
    exe = os.path.abspath(sys.argv[1])
    preload = os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    builds = [("current", exe), ("baseline " + BASELINE_REV, build_of(BASELINE_REV))]
    ordinary(builds, rounds, "quiet")
    with Busy():
        ordinary(builds, rounds, "beside one busy process per core")
    held(builds, preload)


if __name__ == "__main__":
    main()
