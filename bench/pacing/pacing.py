#!/usr/bin/env python3
"""Pacing benchmark (scripts/bench.sh pacing [SECONDS]; one part alone with
pacing ticks [SECONDS] or pacing target): does a game get 60 ticks for
every second of wall time, and does a game whose frames draw into a render
target stay close to its input and its screen? Each game
(bench/pacing/app/main.rb) runs headless and counts its own ticks over
SECONDS (default 20) of wall time, with both ends of the window on schedule.

Table: empty, long20 (one 20 ms tick in ten) and long100 (a 100 ms tick once
a second), each quietly and beside one busy process per core. Then
slow_display: 2,000 sprites a tick drawn by a display whose every present
takes 500 ms longer (tests/support/slow_present.cpp, preloaded): ticks a
second, frames a second and peak resident memory (VmHWM). Every figure is
measured for this build and for each baseline build in the same run, one
after the other.

Targets: 60 ticks a second within 0.5% (59.7 to 60.3) in every row,
slow_display included; slow_display's peak memory within 64 MB of the
first baseline's.

Then (alone: scripts/bench.sh pacing target) the render-target game: 6,000
sprites a tick drawn into a render target the game keeps and shows, headless
with the software renderer, played by the input-script preload
(tests/support/input_script.cpp): eight presses of a key 2.5 s apart, each
shown by the game as a colour of its own for 20 ticks. Three displays, made
by tests/support/slow_present.cpp: as it is; every present 500 ms longer
(slow_display); every switch to a render target 40 ms longer, so the main
thread draws at most 25 frames' targets a second (slow_target). Per build:
ticks and frames a second, press -> game (the key's events queued until the
game's tick saw it, ms), press -> screen (until the first presented picture
showing its colour, read by the preload from the picture before each
present), presses shown, peak memory; and press -> game in game ticks: the
script writes a file right after each press, and the game counts the ticks
from the one that first read the file to the one that saw the key.

Targets for the render-target game in this build, on every display: every
press shown (8 of 8); each press reaches the game within 8 ticks of the
file. No target for ticks a second: where the main thread cannot draw the
game's targets as fast as the game makes them, the game runs at its pace.
"""
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import Busy, bench_game_dir, headless_env, load_average, run_watching_peak  # noqa: E402

PRESENT_MS = 500



def run(exe, kind, seconds, preload=None):
    """One run of the game; its BENCH figures, plus frames a second and peak
    MB. None when it gave no figures."""
    d = bench_game_dir(exe, HERE, {"config.txt": "%s %d\n" % (kind, seconds)}, "quovant-pacing-")
    env = headless_env()
    if preload:
        env["LD_PRELOAD"] = preload
        env["QUOVANT_PRESENT_MS"] = str(PRESENT_MS)
    out_path, err_path = os.path.join(d, "out.txt"), os.path.join(d, "err.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        started = time.monotonic()
        peak = run_watching_peak(["./quovant", "game"], d, env, out, err, seconds * 4 + 120)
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


TARGET_DISPLAYS = (("as_is", 0, 0), ("slow_display", 500, 0), ("slow_target", 0, 40))
PRESSES = 8
PRESS_APART_MS = 2500
# A few ticks: the frames the simulation may run ahead of a busy main
# thread (six), and two more.
PRESS_TICKS_MAX = 8


def run_target(exe, present_ms, target_ms, preload, input_lib):
    """One run of the render-target game; its figures, None when it gave
    none."""
    d = bench_game_dir(exe, HERE, {"config.txt": "target 0\n"}, "quovant-pacing-")
    script = ["0 go %s" % os.path.join(d, "game", "ready")]
    for i in range(PRESSES):
        at = 1000 + i * PRESS_APART_MS
        script += ["%d key 97 1" % at, "%d write %s 1" % (at, os.path.join(d, "game", "pressed_%d" % (i + 1))),
                   "%d key 97 0" % (at + 20)]
    with open(os.path.join(d, "script.txt"), "w") as f:
        f.write("\n".join(script) + "\n")
    env = headless_env()
    env.update({"LD_PRELOAD": "%s %s" % (input_lib, preload),
                "QUOVANT_INPUT_SCRIPT": os.path.join(d, "script.txt"), "QUOVANT_INPUT_STAMPS": "1",
                "QUOVANT_PRESENT_MS": str(present_ms), "QUOVANT_TARGET_MS": str(target_ms),
                "QUOVANT_PRESENT_PROBE": "640 360"})
    out_path, err_path = os.path.join(d, "out.txt"), os.path.join(d, "err.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        peak = run_watching_peak(["./quovant", "game"], d, env, out, err, PRESSES * PRESS_APART_MS / 1000.0 + 120)
        ended = time.time()
    with open(out_path) as f:
        out_lines = [l[l.index("BENCH"):].split() for l in f if "BENCH" in l]
    with open(err_path) as f:
        err_lines = f.read().splitlines()
    bench = [dict(kv.split("=", 1) for kv in l[1:]) for l in out_lines if l[0] == "BENCH"]
    seen = [dict(kv.split("=", 1) for kv in l[1:]) for l in out_lines if l[0] == "BENCH_PRESS"]
    pressed = [float(l.rsplit(" at ", 1)[1]) for l in err_lines
               if l.startswith("input script: ") and " key 97 1 at " in l]
    presents = []
    for l in err_lines:
        if l.startswith("presented "):
            colour, at = l[len("presented "):].split(" at ")
            presents.append((float(at), colour))
    if not bench or not pressed:
        print("  target: no figures; see %s" % d)
        return None
    shutil.rmtree(d)
    to_game, to_screen, ticks = [], [], []
    for i, at in enumerate(pressed):
        if i < len(seen):
            to_game.append((float(seen[i]["at"]) - at) * 1000.0)
            ticks.append(int(seen[i]["ticks"]))
            shown = [p for p, c in presents if p >= at and c == seen[i]["colour"]]
            if shown:
                to_screen.append((shown[0] - at) * 1000.0)
    start = pressed[0] - 1.0
    frames = sum(1 for p, _ in presents if p >= start)
    return {"tps": float(bench[-1]["tps"]), "fps": frames / max(ended - start, 0.001),
            "to_game": to_game, "ticks": ticks, "to_screen": to_screen, "presses": len(pressed),
            "peak_mb": peak / 1024.0}


def target_table(builds, preload, input_lib, misses):
    print("render-target game: 6,000 sprites a tick into a kept target, headless (software renderer); "
          "%d presses %.1f s apart; load average %s" % (PRESSES, PRESS_APART_MS / 1000.0, load_average()))
    print("%-12s %-8s %8s %8s %16s %12s %16s %7s %8s" % ("display", "build", "ticks/s", "frames/s", "press>game ms",
                                                         "ticks", "press>screen ms", "shown", "peak MB"))
    print("%-12s %-8s %8s %8s %16s %12s %16s" % ("", "", "", "", "median     max", "median max",
                                                 "median     max"))
    for display, present_ms, target_ms in TARGET_DISPLAYS:
        for name, path in builds:
            f = run_target(path, present_ms, target_ms, preload, input_lib)
            if f is None:
                misses.append("target %s %s: no result" % (display, name))
                continue

            def pair(values, width):
                if not values:
                    return "%*s %*s" % (width, "-", width, "-")
                return "%*.0f %*.0f" % (width, statistics.median(values), width, max(values))
            print("%-12s %-8s %8.3f %8.2f %16s %12s %16s %4d/%d %8.1f" %
                  (display, name, f["tps"], f["fps"], pair(f["to_game"], 7), pair(f["ticks"], 5),
                   pair(f["to_screen"], 7), len(f["to_screen"]), f["presses"], f["peak_mb"]))
            if name != "this":
                continue
            if len(f["to_screen"]) < PRESSES or f["presses"] < PRESSES:
                misses.append("target %s: %d of %d presses shown" % (display, len(f["to_screen"]), PRESSES))
            if f["ticks"] and max(f["ticks"]) > PRESS_TICKS_MAX:
                misses.append("target %s: a press reached the game %d ticks late" % (display, max(f["ticks"])))


def main():
    sys.stdout.reconfigure(line_buffering=True)
    if len(sys.argv) < 5:
        sys.exit("usage: pacing.py EXE SLOW_PRESENT_LIB INPUT_SCRIPT_LIB BASELINE_NAME=EXE,... "
                 "[SECONDS | ticks [SECONDS] | target]")
    exe, preload, input_lib = (os.path.abspath(a) for a in sys.argv[1:4])
    baselines = [b.split("=", 1) for b in sys.argv[4].split(",")]
    rest = sys.argv[5:]
    parts = ("ticks", "target")
    if rest and rest[0] in parts:
        parts = (rest.pop(0),)
    seconds = int(rest[0]) if rest else 20
    builds = [(name, os.path.abspath(path)) for name, path in baselines] + [("this", exe)]
    misses = []
    if "ticks" in parts:
        ticks_table(builds, preload, seconds, misses)
    if "target" in parts:
        target_table(builds, preload, input_lib, misses)
    print("load average at the end: %s" % load_average())
    print("all targets met" if not misses else "targets missed:\n  " + "\n  ".join(misses))


def ticks_table(builds, preload, seconds, misses):
    base_name = builds[0][0]
    print("pacing benchmark: %d s a game, headless, baselines %s; load average %s on %d cores" %
          (seconds, ", ".join(n for n, _ in builds[:-1]), load_average(), os.cpu_count()))
    print("target: 60 ticks/s within 0.5% (59.7-60.3) in every row of this build")
    print("%-13s %-6s %-8s %8s %8s" % ("game", "load", "build", "ticks/s", "vs 60"))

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
        print("slow_display peak memory: %+.1f MB against %s (target: at most +64 MB)" % (grown, base_name))
        if grown > 64:
            misses.append("slow_display memory: %+.1f MB" % grown)


if __name__ == "__main__":
    main()
