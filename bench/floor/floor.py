#!/usr/bin/env python3
"""The engine's own cost at its floor, each figure beside its baseline from
the same run (rounds rotated, medians reported; the machines are shared).

  startup  a game that quits on its first tick, against a bare SDL program
           that opens the same window and renderer and draws one textured
           frame, and Love2D doing the same (wall time, peak memory)
  idle     CPU of an empty game, headless and under Xvfb, against the bare
           program presenting 60 frames a second
  ticks    simulation ms of an empty tick and per 1,000 moving Hash sprites
  frames   9,000 moving sprites under Xvfb: the engine, Love2D, bare SDL

Run through `bash scripts/bench.sh floor [parts...]`, which builds and runs
this under xvfb-run. Usage: floor.py EXE BARE [parts...]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "shared"))
from bench_game import bench_game_dir, cpu_seconds, headless_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ROUNDS = int(os.environ.get("FLOOR_ROUNDS", "5"))


def timed(cmd, cwd=None, env=None):
    """Wall seconds, peak resident MB and output of one run."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    out = p.stdout.read().decode(errors="replace")
    p.stdout.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024.0, out


def x11_env():
    env = dict(os.environ)
    env.pop("SDL_VIDEODRIVER", None)
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def have_love():
    return shutil.which("love") is not None


def startup(exe, bare):
    runs = {"bare": [], "love": [], "quovant": []}
    quit_game = bench_game_dir(exe, os.path.join(HERE, "quit_game"), prefix="quovant-floor-")
    kinds = ["bare", "quovant"] + (["love"] if have_love() else [])
    for r in range(ROUNDS):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
        for kind in order:
            if kind == "bare":
                runs[kind].append(timed([bare, "startup"], env=x11_env())[:2])
            elif kind == "love":
                runs[kind].append(timed(["love", os.path.join(HERE, "love"), "startup"], env=x11_env())[:2])
            else:
                runs[kind].append(timed(["./quovant", "game"], cwd=quit_game, env=x11_env())[:2])
    shutil.rmtree(quit_game)
    print("startup (Xvfb; medians of %d rotated rounds)" % ROUNDS)
    med = {}
    for kind in kinds:
        med[kind] = (statistics.median(w for w, _ in runs[kind]), statistics.median(m for _, m in runs[kind]))
        print("  %-8s %.3f s  %6.1f MB" % (kind, med[kind][0], med[kind][1]))
    ours = (med["quovant"][0] - med["bare"][0], med["quovant"][1] - med["bare"][1])
    print("  quovant above bare: %+.3f s  %+.1f MB" % ours)
    if "love" in med:
        theirs = (med["love"][0] - med["bare"][0], med["love"][1] - med["bare"][1])
        print("  love above bare:    %+.3f s  %+.1f MB   (target: ours <= half of this)" % theirs)


def cpu_share(cmd, cwd, env, seconds=5.0, settle=1.5):
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)
    c0, t0 = cpu_seconds(p.pid), time.perf_counter()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(p.pid), time.perf_counter()
    p.terminate()
    p.wait()
    return 100.0 * (c1 - c0) / (t1 - t0)


def idle(exe, bare):
    empty = bench_game_dir(exe, os.path.join(HERE, "empty_game"), prefix="quovant-floor-")
    rows = {"quovant headless": [], "quovant xvfb": [], "bare xvfb": []}
    for r in range(ROUNDS):
        jobs = [
            ("quovant headless", lambda: cpu_share(["./quovant", "game"], empty, headless_env())),
            ("quovant xvfb", lambda: cpu_share(["./quovant", "game"], empty, x11_env())),
            ("bare xvfb", lambda: cpu_share([bare, "idle", "60"], None, x11_env())),
        ]
        jobs = jobs[r % 3:] + jobs[:r % 3]
        for name, job in jobs:
            rows[name].append(job())
    shutil.rmtree(empty)
    print("idle CPU, empty game (%% of one core, all threads; medians of %d; target < 5%%)" % ROUNDS)
    for name, values in rows.items():
        print("  %-18s %5.1f%%" % (name, statistics.median(values)))


def sprites_bench(exe, n, env):
    d = bench_game_dir(exe, os.path.join(REPO, "bench", "sprites"), {"count.txt": str(n)}, "quovant-floor-")
    _, peak, out = timed(["./quovant", "game"], cwd=d, env=env)
    shutil.rmtree(d)
    for line in out.splitlines():
        if "BENCH " in line:
            values = dict(kv.split("=", 1) for kv in line[line.index("BENCH ") + 6:].split())
            values["peak_mb"] = peak
            return values
    raise RuntimeError("no BENCH line:\n" + out[-2000:])


def ticks(exe, bare):
    rows = {0: [], 1000: []}
    for r in range(ROUNDS):
        for n in ([0, 1000] if r % 2 == 0 else [1000, 0]):
            rows[n].append(float(sprites_bench(exe, n, headless_env())["sim_ms_avg"]))
    empty = statistics.median(rows[0])
    per_k = statistics.median(rows[1000]) - empty
    print("ticks (headless; medians of %d)" % ROUNDS)
    print("  empty tick            %.3f ms   (target <= 0.3)" % empty)
    print("  per 1,000 Hash sprites %.3f ms   (target <= 0.4)" % per_k)


def frames(exe, bare):
    n = 9000
    kinds = ["quovant", "bare"] + (["love"] if have_love() else [])
    rows = {k: [] for k in kinds}
    tps = []
    for r in range(max(1, ROUNDS // 2)):
        order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
        for kind in order:
            if kind == "quovant":
                v = sprites_bench(exe, n, x11_env())
                rows[kind].append(float(v["render_fps_avg"]))
                tps.append(float(v["tps"]))
            elif kind == "bare":
                out = timed([bare, "sprites", str(n), "5"], env=x11_env())[2]
                rows[kind].append(float(out.split("fps=")[1].split()[0]))
            else:
                out = timed(["love", os.path.join(HERE, "love"), "sprites", str(n), "5"], env=x11_env())[2]
                rows[kind].append(float(out.split("fps=")[1].split()[0]))
    print("frames, %d moving sprites under Xvfb (medians of %d rounds)" % (n, len(rows["bare"])))
    med = {k: statistics.median(v) for k, v in rows.items()}
    print("  quovant  %.1f frames/s at %.2f ticks/s (target >= 50 frames, 60 ticks)" % (med["quovant"], statistics.median(tps)))
    print("  bare     %.1f frames/s   quovant/bare %.2fx (target >= 0.95x)" % (med["bare"], med["quovant"] / med["bare"]))
    if "love" in med:
        print("  love     %.1f frames/s   quovant/love %.2fx (target >= 1.8x)" % (med["love"], med["quovant"] / med["love"]))


def main():
    exe, bare = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    parts = sys.argv[3:] or ["startup", "idle", "ticks", "frames"]
    for part in parts:
        globals()[part](exe, bare)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
