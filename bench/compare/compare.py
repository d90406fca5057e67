#!/usr/bin/env python3
"""Comparisons and rounding on small Integers and Floats in tight loops
(app/loops.rb), the current build against an earlier one in alternating runs
of the same session (scripts/bench.sh compare [rounds] [--against REV]).
Usage: compare.py EXE BASELINE_EXE [rounds, default 5]

Each run prints the best of 3 passes of every loop: ==, the interpreter's own
instruction (the control), == by send, !=, <=>, < by send, Float#<=>, and
Integer#round and #abs over 1,000,000 calls; include? and count of a
16-Integer Array, == of two such Arrays and of two 4-key Hashes over
100,000; 10 sorts of 20,000 Integers and of 20,000 Floats. Prints the best of
the runs of each build (other processes only ever add time), current / best,
and the load average.
Target: every ratio at most 1.10 (no loop slower than before).
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import bench_game_dir, headless_env, load_average  # noqa: E402

TARGET = 1.10


def run(exe):
    d = bench_game_dir(exe, HERE, None, "quovant-compare-")
    out = subprocess.run(["./quovant", "game", "--eval", "app/loops.rb", "--no-tick"], cwd=d, env=headless_env(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600).stdout.decode(errors="replace")
    lines = [l[l.index("COMPARE ") + 8:] for l in out.splitlines() if "COMPARE " in l]
    if not lines:
        raise RuntimeError("no COMPARE line:\n" + out)
    shutil.rmtree(d)
    return {k: float(v) for k, v in (pair.split("=") for pair in lines[-1].split())}


def main():
    exe, base = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    current, baseline = [], []
    for _ in range(rounds):
        baseline.append(run(base))
        current.append(run(exe))
    print("loop       baseline_ms  current_ms  ratio   (best of %d alternating runs; target ratio <= %.2f)"
          % (rounds, TARGET))
    worst = 0.0
    for name in current[0]:
        b = min(r[name] for r in baseline)
        c = min(r[name] for r in current)
        ratio = c / b if b > 0 else float("inf")
        worst = max(worst, ratio)
        print("%-10s %11.2f %11.2f %6.2f%s" % (name, b, c, ratio, "" if ratio <= TARGET else "  over target"))
    print("worst ratio %.2f (target <= %.2f); load average %s" % (worst, TARGET, load_average()))


if __name__ == "__main__":
    main()
