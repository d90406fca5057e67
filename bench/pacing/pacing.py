#!/usr/bin/env python3
"""Pacing benchmark (scripts/bench.sh pacing [SECONDS]): does a game get 60
ticks for every second of wall time? Each game (bench/pacing/app/main.rb)
runs headless and counts its own ticks over SECONDS (default 20) of wall
time, with both ends of the window on schedule.

Table: empty, long20 (one 20 ms tick in ten) and long100 (a 100 ms tick once
a second), each quietly and beside one busy process per core. Then
slow_display: 2,000 sprites a tick drawn by a display whose every present
takes 500 ms longer (tests/support/slow_present.cpp, preloaded): ticks a
second, frames a second and peak resident memory (VmHWM). Every figure is
measured for this build and for the baseline build in the same run, one
after the other.

Targets: 60 ticks a second within 0.5% (59.7 to 60.3) in every row,
slow_display included; slow_display's peak memory within 64 MB of the
baseline's.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import bench_game_dir, headless_env, load_average  # noqa: E402

PRESENT_MS = 500


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Busy:
    """One process per core spinning for as long as the block runs."""

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                      for _ in range(os.cpu_count() or 1)]
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def run(exe, kind, seconds, preload=None):
    """One run of the game; its BENCH figures, plus frames a second and peak
    MB. None when it gave no figures."""
    d = bench_game_dir(exe, HERE, {"config.txt": "%s %d\n" % (kind, seconds)}, "quovant-pacing-")
    env = headless_env()
    if preload:
        env["LD_PRELOAD"] = preload
        env["QUOVANT_PRESENT_MS"] = str(PRESENT_MS)
    out_path, err_path = os.path.join(d, "out.txt"), os.path.join(d, "err.txt")
    peak = 0
    with open(out_path, "w") as out, open(err_path, "w") as err:
        started = time.monotonic()
        proc = subprocess.Popen(["./quovant", "game"], cwd=d, env=env, stdout=out, stderr=err)
        deadline = time.monotonic() + seconds * 4 + 120
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                break
            kb = status_kb(proc.pid, "VmHWM")
            if kb:
                peak = max(peak, kb)
            time.sleep(0.2)
        proc.wait()
        run_seconds = time.monotonic() - started
    with open(out_path) as f:
        lines = [l[l.index("BENCH "):].split() for l in f if "BENCH " in l]
    with open(err_path) as f:
        presents = sum(1 for l in f if "slow present" in l)
    if not lines:
        print("  %s: no BENCH line; see %s" % (kind, d))
        return None
    shutil.rmtree(d)
    figures = dict(kv.split("=", 1) for kv in lines[-1][1:])
    figures["tps"] = float(figures["tps"])
    # Frames over the whole run: the presents are not told apart by time.
    figures["fps"] = presents / run_seconds if preload else None
    figures["peak_mb"] = peak / 1024.0
    return figures


def main():
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) < 5:
        sys.exit("usage: pacing.py EXE BASELINE_EXE BASELINE_NAME SLOW_PRESENT_LIB [SECONDS]")
    exe, base_exe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    base_name, preload = sys.argv[3], os.path.abspath(sys.argv[4])
    seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    builds = [(base_name, base_exe), ("this", exe)]
    print("pacing benchmark: %d s a game, headless, baseline %s; load average %s on %d cores" %
          (seconds, base_name, load_average(), os.cpu_count()))
    print("target: 60 ticks/s within 0.5% (59.7-60.3) in every row of this build")
    print("%-13s %-6s %-8s %8s %8s" % ("game", "load", "build", "ticks/s", "vs 60"))
    misses = []

    def row(kind, load, name, f):
        if f is None:
            misses.append("%s %s %s: no result" % (kind, load, name))
            return
        off = (f["tps"] / 60.0 - 1.0) * 100.0
        extra = ""
        if f["fps"] is not None:
            extra = "  frames/s %5.2f  peak MB %6.1f" % (f["fps"], f["peak_mb"])
        print("%-13s %-6s %-8s %8.3f %+7.2f%%%s" % (kind, load, name, f["tps"], off, extra))
        if name == "this" and abs(off) > 0.5:
            misses.append("%s %s: %.3f ticks/s" % (kind, load, f["tps"]))

    for kind in ("empty", "long20", "long100"):
        for load in ("quiet", "busy"):
            for name, path in builds:
                if load == "busy":
                    with Busy():
                        f = run(path, kind, seconds)
                else:
                    f = run(path, kind, seconds)
                row(kind, load, name, f)
    slow = {}
    for name, path in builds:
        slow[name] = run(path, "slow_display", seconds, preload)
        row("slow_display", "quiet", name, slow[name])
    if slow.get("this") and slow.get(base_name):
        grown = slow["this"]["peak_mb"] - slow[base_name]["peak_mb"]
        print("slow_display peak memory: %+.1f MB against the baseline (target: at most +64 MB)" % grown)
        if grown > 64:
            misses.append("slow_display memory: %+.1f MB" % grown)
    print("load average at the end: %s" % load_average())
    print("all targets met" if not misses else "targets missed:\n  " + "\n  ".join(misses))


if __name__ == "__main__":
    main()
