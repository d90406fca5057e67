#!/usr/bin/env python3
"""Memory benchmark (scripts/bench.sh memory [SECONDS] [GAME ...]): each game
runs headless for SECONDS (default 180) from its first tick, once with a
full collection (GC.start) at the start of every tick, the baseline, and
once as it is, in the same run. Resident memory (VmRSS of /proc/<pid>/status)
is sampled every second and printed every 10 s; the game times every tick
(from the engine's first call into the runtime to its last) and the engine's
own collection slice.

Games: hash2000 and hash9000 (that many new Hash sprites a tick), lines2000
(2,000 new Hash lines a tick), live300k (300,000 live Hashes in args.state
plus 2,000 Hash sprites a tick), target (a render target built every tick).

Targets, checked on each game: memory at the end within 5 MB of memory at a
third of the run (60 s of 180 s), and at most 1.5 x the baseline's; 60 ticks
a second (59.5 or more); p99 tick within 1 ms of the baseline's; no tick
over 33 ms after the first second.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import bench_game_dir, headless_env  # noqa: E402

GAMES = ["hash2000", "hash9000", "lines2000", "live300k", "target"]


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(exe, game, seconds, baseline):
    # The game plays 5 s past the last sample, so its closing report (a sort
    # of every tick's time) is not in the figures.
    texts = {"game.txt": game, "seconds.txt": str(seconds + 5)}
    if baseline:
        texts["baseline.txt"] = "1"
    d = bench_game_dir(exe, HERE, texts, "quovant-memory-")
    out_path = os.path.join(d, "out.txt")
    with open(out_path, "w") as out:
        proc = subprocess.Popen(["./quovant", "game"], cwd=d, env=headless_env(), stdout=out,
                                stderr=subprocess.STDOUT)
        samples = []  # (seconds since the first tick, MB)
        started = None
        deadline = time.monotonic() + 120
        while proc.poll() is None:
            now = time.monotonic()
            # A game that stopped ticking (an exception pauses it) never quits.
            if started is not None and now - started > seconds + 120:
                proc.kill()
                break
            if started is None:
                with open(out_path) as f:
                    ready = "BENCH_READY" in f.read()
                if ready:
                    started = now
                    next_sample = now
                elif now > deadline:
                    proc.kill()
                    break
                time.sleep(0.02)
                continue
            if now >= next_sample and now - started <= seconds + 0.5:
                mb = rss_mb(proc.pid)
                if mb is not None:
                    samples.append((now - started, mb))
                next_sample += 1.0
            time.sleep(0.02)
        proc.wait()
    with open(out_path) as f:
        text = f.read()
    lines = [l[l.index("BENCH "):].rstrip() for l in text.splitlines() if "BENCH " in l]
    if not lines:
        print("  %s: no BENCH line; see %s" % (game, d))
        return None
    shutil.rmtree(d)
    figures = dict(kv.split("=", 1) for kv in lines[-1].split()[1:])
    return {"figures": figures, "samples": samples}


def at(samples, second):
    """Memory of the last sample taken at or before `second`."""
    best = None
    for t, mb in samples:
        if t <= second + 0.5:
            best = mb
    return best if best is not None else float("nan")


def main():
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) < 2:
        sys.exit("usage: memory.py EXE [SECONDS] [GAME ...]")
    exe = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    seconds = 180
    if rest and rest[0].isdigit():
        seconds = int(rest.pop(0))
    games = rest or GAMES
    early = seconds / 3.0
    print("memory benchmark: %d s a game, headless; load average %s on %d cores" %
          (seconds, load_average(), os.cpu_count()))
    print("targets: MB at %d s within 5 MB of MB at %d s and <= 1.5 x baseline; >= 59.5 ticks/s; "
          "p99 within 1 ms of baseline; no tick > 33 ms after the first second" % (seconds, early))
    verdicts = []
    for game in games:
        runs = {}
        for mode in ("baseline", "engine"):
            runs[mode] = run(exe, game, seconds, mode == "baseline")
        if not runs["engine"] or not runs["baseline"]:
            verdicts.append("%s: no result" % game)
            continue
        print("== %s" % game)
        marks = list(range(10, seconds + 1, 10))
        print("  %-9s " % "s" + " ".join("%6d" % m for m in marks))
        for mode in ("baseline", "engine"):
            print("  %-9s " % mode + " ".join("%6.0f" % at(runs[mode]["samples"], m) for m in marks))
        for mode in ("baseline", "engine"):
            f = runs[mode]["figures"]
            print("  %-9s tps=%s tick ms avg=%s p50=%s p99=%s max=%s, %s over 33; engine's collection slice "
                  "ms avg=%s max=%s; MB peak=%.0f" %
                  (mode, f["tps"], f["tick_ms_avg"], f["tick_ms_p50"], f["tick_ms_p99"], f["tick_ms_max"],
                   f["over_33ms"], f["gc_ms_avg"], f["gc_ms_max"], max(mb for _, mb in runs[mode]["samples"])))
        e, b = runs["engine"], runs["baseline"]
        end_mb, early_mb = at(e["samples"], seconds), at(e["samples"], early)
        base_mb = at(b["samples"], seconds)
        p99, base_p99 = float(e["figures"]["tick_ms_p99"]), float(b["figures"]["tick_ms_p99"])
        checks = [
            ("flat", end_mb - early_mb <= 5.0, "%+.1f MB from %d s to %d s" % (end_mb - early_mb, early, seconds)),
            ("vs baseline", end_mb <= 1.5 * base_mb, "%.0f MB against %.0f MB (%.2fx)" %
             (end_mb, base_mb, end_mb / base_mb)),
            ("rate", float(e["figures"]["tps"]) >= 59.5, "%s ticks/s" % e["figures"]["tps"]),
            ("p99", p99 <= base_p99 + 1.0, "%.2f ms against %.2f ms" % (p99, base_p99)),
            ("longest", int(e["figures"]["over_33ms"]) == 0, "max %s ms, %s over 33 ms" %
             (e["figures"]["tick_ms_max"], e["figures"]["over_33ms"])),
        ]
        for name, ok, text in checks:
            print("  %-12s %-4s %s" % (name, "ok" if ok else "MISS", text))
            if not ok:
                verdicts.append("%s %s: %s" % (game, name, text))
    print("load average at the end: %s" % load_average())
    print("all targets met" if not verdicts else "targets missed:\n  " + "\n  ".join(verdicts))


if __name__ == "__main__":
    main()
