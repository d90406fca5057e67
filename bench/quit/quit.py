#!/usr/bin/env python3
"""How long quitting takes (run through scripts/bench.sh quit).

  quit.py <exe> <held_file preload> [rounds]

An ordinary quit, with nothing held up: a game playing a sound quits at its
60th tick, by SIGTERM and by request_quit; the time from the request (the
signal sent, or the file the game writes as it asks) to the process's end,
this build against acf30fa (the build before the quit was bounded) and
30182ca (before the bound ran from start-up), rounds alternating, on the
machine as it is and beside one busy process per core: median and longest,
in ms. Target: no slower than acf30fa.

A quit held up: the same game playing a 60 s sound whose reads on the
janitor workers never return (the preload holds them, as a hung network disk
does), then SIGTERM: the time to the process's end and its exit code, this
build against the same builds (acf30fa waits for the read: a run past 20 s
is ended and shown as such). Target: within the quit's 5 s bound plus the
log's last lines.

A quit during a held start-up: the main thread's read of the game's
metadata never returns, then SIGTERM twice: the time from the first signal
to the process's end, its exit code and what standard error says, the same
builds (the ones before this round do not end: shown as "not ended after
20 s"). Target: within the 5 s bound, exit code 1, standard error naming
the step and the file.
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

BASELINE_REVS = ("acf30fa", "30182ca")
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


def one_quit(exe, mode, sound, env_extra=None, ready_name="ready.txt", limit_s=60.0, sigterms=1):
    """(seconds from the quit's start to the end, exit code, standard error;
    None for the first two when the run was ended at limit_s)."""
    d = bench_game_dir(exe, os.path.join(ROOT, "bench", "quit"), {"mode.txt": mode})
    os.makedirs(os.path.join(d, "game", "sounds"))
    with open(os.path.join(d, "game", "sounds", "tone.wav"), "wb") as f:
        f.write(sound)
    env = headless_env()
    env.update(env_extra or {})
    for k, v in list(env.items()):
        env[k] = v.replace("{dir}", d)
    took = code = None
    with open(os.path.join(d, "out.txt"), "wb") as out, open(os.path.join(d, "err.txt"), "wb") as err:
        proc = subprocess.Popen(["./" + os.path.basename(exe), "game"], cwd=d, env=env, stdout=out, stderr=err)
        if wait_for_file(os.path.join(d, ready_name)):
            start = time.monotonic()
            if mode == "sigterm":
                for i in range(sigterms):
                    if i > 0:
                        time.sleep(0.01)
                    proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=limit_s)
                took = time.monotonic() - start
            except subprocess.TimeoutExpired:
                pass
        if took is None:
            proc.kill()
            proc.wait()
    with open(os.path.join(d, "err.txt"), "rb") as f:
        said = f.read().decode("utf-8", "replace").replace(d, "{dir}")
    subprocess.run(["rm", "-rf", d])
    return took, code, said


def ordinary(builds, rounds, label):
    print("== an ordinary quit, %s (load %s): ms from the request to the end" % (label, load_average()))
    print("  %-22s %-8s %8s %8s %6s" % ("build", "quit by", "median", "longest", "codes"))
    sound = wav(0.5)
    for mode in ("sigterm", "request"):
        times = {name: [] for name, _ in builds}
        codes = {name: set() for name, _ in builds}
        for _ in range(rounds):
            for name, exe in builds:
                took, code, _ = one_quit(exe, mode, sound)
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
        took, code, _ = one_quit(exe, "sigterm", sound, env, ready_name=".held", limit_s=HELD_LIMIT_S)
        print("  %-22s %10s %6s" % (name, "> %.0f" % HELD_LIMIT_S if took is None else "%.2f" % took,
                                    "-" if code is None else code))


def held_start_up(builds, preload):
    print("== a quit during a start-up held in a read of the game's metadata, SIGTERM twice (load %s)" %
          load_average())
    print("  %-22s %22s %6s  %s" % ("build", "quit s", "code", "standard error"))
    # The main thread carries the executable's name.
    env = {"LD_PRELOAD": preload, "QUOVANT_HOLD_FILE": "{dir}/game/metadata/game_metadata.txt",
           "QUOVANT_HOLD_THREADS": "quovant", "QUOVANT_HOLD_NOTE": "{dir}/.held"}
    for name, exe in builds:
        took, code, said = one_quit(exe, "sigterm", wav(0.5), env, ready_name=".held", limit_s=HELD_LIMIT_S,
                                    sigterms=2)
        lines = [line for line in said.splitlines() if line.strip()]
        print("  %-22s %22s %6s  %s" % (name, "not ended after %.0f s" % HELD_LIMIT_S if took is None else
                                        "%.2f" % took, "-" if code is None else code,
                                        " / ".join(lines) if lines else "(nothing)"))


def main():
    exe = os.path.abspath(sys.argv[1])
    preload = os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    builds = [("current", exe)] + [("baseline " + rev, build_of(rev)) for rev in BASELINE_REVS]
    ordinary(builds, rounds, "quiet")
    with Busy():
        ordinary(builds, rounds, "beside one busy process per core")
    held(builds, preload)
    held_start_up(builds, preload)


if __name__ == "__main__":
    main()
