#!/usr/bin/env python3
"""Long text from games and peers, each figure beside its baseline from the
same run (scripts/bench.sh long_text [wrap] [gap] [uri] [memory]; all four
when none is named). Usage: long_text.py EXE [parts...]

  wrap    add_text of one 50 KB word and of 1,000 lines of 100 characters,
          against building the same strings (the game's own BENCH lines).
          Target: the 50 KB word <= 10 ms. add_text of one text of 100,000
          lines (5 MB) against splitting it (target: < 30 ms); the step of
          one puts of that text, its log's hand-over to the console
          included, against a step that splits it.
  gap     the gap between the game's ticks around one puts of 100,000 lines
          (from the start of its tick to the start of the next) and the
          longest gap of the 10 ticks after, five puts a run, in alternating
          runs of this build and of the build before this round's changes
          (acf30fa) and of af6b711 (both from scripts/build-rev.sh).
          Target: the gap < 50 ms.
  uri     a game ticking while the web console answers requests: a window
          of short not-found requests (the baseline), then one of requests
          whose target is 500 KB; the longest tick of each (the tick, and
          the hand-over of its log lines to the console). Target: the
          longest tick during the 500 KB requests < 30 ms.
  memory  1,000 requests for a web-console path of 500 KB of "&", against
          the same with "a" (the baseline, an engine of its own); resident
          memory every 100 requests. Target: the "&" run levels off within
          50 MB of the baseline.
  stdout  a game that puts 100 short lines a tick while its standard output
          is a pipe nobody reads, then one read at 4 KB a second, for
          SECONDS (default 20), then SIGTERM; this build, the build before
          this round's changes (acf30fa), a04dac6 and cd00845: ticks a second
          over the run (and the last tick it reached), the time from SIGTERM
          to the end of the process and its exit code, how many of the
          lines put reached logs/puts.txt and the log file, and how many
          lines the process said on standard error that standard output did
          not get. Targets: 60 ticks a second, the usual quit (exit code 0,
          a second at most for standard output), every line in both files.
  large   three puts of one prepared String of MB megabytes (5, 20 and 100)
          in three ticks, standard output a file, on the machine as it is
          and beside one busy process per core; this build, acf30fa,
          a04dac6 and cd00845, alternating, two runs each: the longest gap
          between the
          game's ticks around them, and the process's peak memory. Target:
          no longer than cd00845.
  flood   a game that puts 200, then 2,000 short lines a tick, then prints
          2,000 (Kernel#print), for SECONDS (default 30; `long_text flood
          10` for a shorter run), this build, the build before this round's
          changes (acf30fa), a04dac6 and cd00845 (before the bound),
          alternating:
          resident memory every 5 s and its peak, game ticks a second, lines
          of logs/puts.txt and of the log file not yet written when the game
          asks to quit, and the time from that request to the end of the
          process. Targets: memory flat (the peak within 16 MB of the
          memory at 5 s), quit within 1 s, every line written in the end.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
from bench_game import (Busy, ServingGame, bench_game_dir, headless_env, http_get, load_average,  # noqa: E402
                        run_watching_peak, status_kb)

# The whole request stays under the server's limit of 524,288 bytes.
TARGET_BYTES = 500 * 1024


def request(port, target, timeout=60.0):
    """Status line of one GET, or an error text."""
    try:
        return http_get(port, target, timeout).split(b"\r\n", 1)[0].decode(errors="replace")
    except OSError as e:
        return type(e).__name__


def build_of(rev):
    """The executable of an earlier revision (scripts/build-rev.sh)."""
    root = os.path.dirname(os.path.dirname(HERE))
    return subprocess.run(["bash", os.path.join(root, "scripts", "build-rev.sh"), rev],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()


# The build before this round's changes (acf30fa: printed text went to
# standard output apart from the log's lines), a04dac6 (before standard
# output's own thread) and cd00845 (before the bound on what waits for the
# files).
BASELINE_REVS = ("acf30fa", "a04dac6", "cd00845")


def builds_with_baselines(exe):
    """[(name, executable)]: this build, then BASELINE_REVS."""
    return [("current", exe)] + [("baseline " + rev, build_of(rev)) for rev in BASELINE_REVS]


class Game(ServingGame):
    """The benchmark game serving on a port of its own, run headless."""

    def __init__(self, exe):
        super().__init__(exe, HERE, lambda port: "serve %d" % port, "quovant-longtext-", b"/bench/ready")

    def finish(self):
        out = self.stop(b"/bench/report")
        return [l[l.index("BENCH "):].rstrip() for l in out.splitlines() if "BENCH " in l]


def wrap(exe):
    d = bench_game_dir(exe, HERE, {"config.txt": "wrap"}, "quovant-longtext-")
    out = subprocess.run(["./quovant", "game"], cwd=d, env=headless_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=600).stdout.decode(errors="replace")
    shutil.rmtree(d)
    print("add_text against building the same strings (medians of 9 rounds)")
    for line in out.splitlines():
        if "BENCH " in line:
            print("  " + line[line.index("BENCH ") + 6:])


# The build before this round's changes, and af6b711 (before logs/puts.txt
# was written off the tick).
GAP_BASELINE_REVS = ("acf30fa", "af6b711")


def gap_run(exe):
    """[(gap, longest gap after)] of one run of the "gaps" game, in ms."""
    d = bench_game_dir(exe, HERE, {"config.txt": "gaps"}, "quovant-longtext-")
    out = subprocess.run(["./quovant", "game"], cwd=d, env=headless_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=600).stdout.decode(errors="replace")
    shutil.rmtree(d)
    for line in out.splitlines():
        if "BENCH gaps " in line:
            return [tuple(float(v) for v in f.split("/")) for f in line.split("BENCH gaps ", 1)[1].split()]
    raise RuntimeError("the gaps game printed no figures:\n" + out[-2000:])


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def gap(exe):
    builds = [("current", exe)] + [("baseline " + rev, build_of(rev)) for rev in GAP_BASELINE_REVS]
    runs = {name: [] for name, _ in builds}
    # Alternating runs, so that the machine's load falls on all alike.
    for _ in range(2):
        for name, path in builds:
            runs[name] += gap_run(path)
    print("gap between the game's ticks around one puts of 100,000 lines (5 MB), and the longest gap of the "
          "10 ticks after it, ms; target: the gap < 50 ms")
    for name, figures in runs.items():
        print("  %-18s gap median %6.1f  max %6.1f   after median %6.1f  max %6.1f   (%s)"
              % (name, median([g for g, _ in figures]), max(g for g, _ in figures),
                 median([a for _, a in figures]), max(a for _, a in figures),
                 " ".join("%.0f/%.0f" % f for f in figures)))


def uri(exe):
    game = Game(exe)
    request(game.port, b"/bench/window/short_not_found")
    statuses = []
    for i in range(30):
        statuses.append(request(game.port, b"/not/here/%d" % i))
        time.sleep(0.1)
    request(game.port, b"/bench/window/uri_500kb")
    for i in range(10):
        statuses.append(request(game.port, b"/" + b"a" * (TARGET_BYTES - 1)))
        time.sleep(0.3)
    time.sleep(0.5)
    lines = game.finish()
    answered = sum(1 for s in statuses if " 404 " in s)
    print("ticks while the web console answers (the baseline: short targets); target: longest < 30 ms "
          "with 500 KB targets")
    print("  not-found answers: %d of %d" % (answered, len(statuses)))
    for line in lines:
        print("  " + line[6:])


def memory_run(exe, fill, count=1000, every=100, peers=4):
    """Resident MB at the start and after every `every` answers; `peers`
    clients at once (the server reads 64 KB of a connection a tick)."""
    game = Game(exe)
    target = b"/ostrel/" + fill * (TARGET_BYTES - 8)
    samples = [game.rss_mb()]
    state = {"next": 0, "done": 0, "failed": 0}
    lock = threading.Lock()

    def peer():
        while True:
            with lock:
                if state["next"] >= count:
                    return
                state["next"] += 1
            ok = " 404 " in request(game.port, target)
            with lock:
                state["done"] += 1
                state["failed"] += 0 if ok else 1
                if state["done"] % every == 0:
                    samples.append(game.rss_mb())

    workers = [threading.Thread(target=peer) for _ in range(peers)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    game.finish()
    return samples, state["failed"]


def memory(exe):
    base, base_failed = memory_run(exe, b"a")
    amp, amp_failed = memory_run(exe, b"&")
    print("resident MB every 100 requests of a 500 KB web-console path (the baseline: \"a\"); "
          "target: \"&\" levels off within 50 MB of the baseline")
    print("  requests  " + " ".join("%6d" % (i * 100) for i in range(len(base))))
    print("  a         " + " ".join("%6.1f" % v for v in base) + "   failed %d" % base_failed)
    print("  &         " + " ".join("%6.1f" % v for v in amp) + "   failed %d" % amp_failed)
    print("  & above a at the end: %+.1f MB; & growth over the last 500: %+.1f MB"
          % (amp[-1] - base[-1], amp[-1] - amp[len(amp) // 2]))



# Longer than any quit seen from the build before (minutes at 2,000 lines a
# tick); a run that takes longer is ended and shown as such.
FLOOD_QUIT_LIMIT_S = 900


def count_in_file(path, needle, first_bytes=None):
    """How often needle occurs in the file, or in its first bytes."""
    try:
        with open(path, "rb") as f:
            return f.read(first_bytes).count(needle)
    except OSError:
        return 0


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0



def flood_run(exe, per_tick, seconds, kind="puts"):
    """One run of the flood game: a dict of its figures."""
    d = bench_game_dir(exe, HERE, {"config.txt": "flood %d %g %s" % (per_tick, seconds, kind)}, "quovant-longtext-")
    out = open(os.path.join(d, "out.txt"), "wb")
    proc = subprocess.Popen(["./quovant", "game"], cwd=d, env=headless_env(), stdout=out, stderr=subprocess.STDOUT)
    started = time.monotonic()
    done_path = os.path.join(d, "game", "flood_done.txt")
    samples, peak_kb, done_at, figures = [], 0, None, {}
    puts_path = os.path.join(d, "logs", "puts.txt")
    log_path = os.path.join(d, "logs", "benchlongtext.log")

    def look_for_done(now):
        # The game writes the file whole (a rename) before it asks to quit.
        # What the two files hold then is noted by size at once; their lines
        # are counted once the game has ended.
        if not os.path.exists(done_path):
            return None
        figures["sizes"] = (file_size(puts_path), file_size(log_path))
        with open(done_path) as f:
            lines, ticks, elapsed = f.read().split()
        figures.update({"lines": int(lines), "ticks_s": int(ticks) / float(elapsed)})
        return now

    while proc.poll() is None:
        now = time.monotonic()
        peak_kb = max(peak_kb, status_kb(proc.pid, "VmHWM") or 0)
        if done_at is None and now - started >= 5 * (len(samples) + 1):
            samples.append((status_kb(proc.pid, "VmRSS") or 0) / 1024.0)
        if done_at is None:
            done_at = look_for_done(now)
        if done_at is not None and now - done_at > FLOOD_QUIT_LIMIT_S:
            proc.kill()
            figures["killed"] = True
        time.sleep(0.02)
    ended = time.monotonic()
    if done_at is None:
        # It asked and ended between two looks.
        done_at = look_for_done(ended)
    out.close()
    if done_at is None:
        shutil.rmtree(d)
        raise RuntimeError("the flood game did not finish")
    figures["quit_s"] = ended - done_at
    figures["peak_mb"] = peak_kb / 1024.0
    figures["samples"] = samples
    lines = figures["lines"]
    figures["puts_behind"] = lines - count_in_file(puts_path, b"flood line ", figures["sizes"][0])
    figures["log_behind"] = lines - count_in_file(log_path, b"[Game] flood line ", figures["sizes"][1])
    figures["puts_end"] = lines - count_in_file(puts_path, b"flood line ")
    figures["log_end"] = lines - count_in_file(log_path, b"[Game] flood line ")
    shutil.rmtree(d)
    return figures


def flood(exe, seconds="30"):
    seconds = float(seconds)
    builds = builds_with_baselines(exe)
    print("a game that puts N short lines a tick for %g s (alternating builds; load %s); target: memory flat, "
          "quit within 1 s, every line written in the end" % (seconds, load_average()))
    print("  %-17s %6s %9s %9s %7s %12s %12s %8s %9s  %s" % ("build", "lines", "peak MB", "ticks/s", "by", "puts.txt",
                                                        "log", "quit s", "unwritten", "MB every 5 s"))
    print("  %-17s %6s %9s %9s %7s %12s %12s %8s %9s" % ("", "a tick", "", "", "", "behind", "behind", "", "at end"))
    for per_tick, kind in ((200, "puts"), (2000, "puts"), (2000, "print")):
        for name, path in builds:
            f = flood_run(path, per_tick, seconds, kind)
            # Printed lines go to standard output alone: nothing to count in the files.
            files = ("%12d %12d" % (f["puts_behind"], f["log_behind"]) if kind == "puts" else "%12s %12s" % ("-", "-"))
            print("  %-17s %6d %9.1f %9.2f %7s %s %8s %9s  %s" % (
                name, per_tick, f["peak_mb"], f["ticks_s"], kind, files,
                ("> %d" % FLOOD_QUIT_LIMIT_S) if f.get("killed") else "%.2f" % f["quit_s"],
                f["puts_end"] + f["log_end"] if kind == "puts" else "-",
                " ".join("%.0f" % m for m in f["samples"])), flush=True)


SLOW_READER_BYTES_S = 4096
# Longer than any quit seen (cd00845 took about a minute); a run past it is
# killed and shown as such.
STDOUT_QUIT_LIMIT_S = 120


def read_tick(path):
    """(tick, seconds) of the game's tick.txt, or None."""
    try:
        with open(path) as f:
            tick, seconds = f.read().split()
        return int(tick), float(seconds)
    except (OSError, ValueError):
        return None


def stdout_run(exe, slow, seconds):
    """One run of a game printing 100 lines a tick into a pipe nobody reads
    (or a slow reader): a dict of its figures."""
    d = bench_game_dir(exe, HERE, {"config.txt": "flood 100 0"}, "quovant-longtext-")
    r, w = os.pipe()
    err = open(os.path.join(d, "err.txt"), "wb")
    proc = subprocess.Popen(["./quovant", "game"], cwd=d, env=headless_env(), stdout=w, stderr=err)
    os.close(w)
    err.close()

    def read_slowly():
        while True:
            try:
                if not os.read(r, SLOW_READER_BYTES_S // 10):
                    return
            except OSError:
                return
            time.sleep(0.1)

    reader = threading.Thread(target=read_slowly, daemon=True) if slow else None
    if reader:
        reader.start()
    tick_path = os.path.join(d, "game", "tick.txt")
    deadline = time.monotonic() + 60
    while read_tick(tick_path) is None and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
    started = time.monotonic()
    while time.monotonic() - started < seconds and proc.poll() is None:
        time.sleep(0.05)
    last = read_tick(tick_path) or (0, 0.0)
    window = time.monotonic() - started
    proc.terminate()
    term_at = time.monotonic()
    killed = False
    try:
        proc.wait(STDOUT_QUIT_LIMIT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        killed = True
    quit_s = time.monotonic() - term_at
    os.close(r)
    final = read_tick(tick_path) or last
    put = (final[0] + 1) * 100
    figures = {
        "ticks_s": last[0] / window if window > 0 else 0.0, "tick": final[0], "quit_s": quit_s, "killed": killed,
        "code": proc.returncode, "put": put,
        "puts": count_in_file(os.path.join(d, "logs", "puts.txt"), b"flood line "),
        "log": count_in_file(os.path.join(d, "logs", "benchlongtext.log"), b"[Game] flood line "),
        "missed": said_missed(os.path.join(d, "err.txt")),
    }
    shutil.rmtree(d)
    return figures


MISSED_SAID = b"Standard output did not get "


def said_missed(path):
    """The lines standard error says standard output did not get; "-" when
    it says nothing."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError:
        return "-"
    at = text.find(MISSED_SAID)
    return text[at + len(MISSED_SAID):].split(b" ", 1)[0].decode() if at >= 0 else "-"


def stdout(exe, seconds="20"):
    seconds = float(seconds)
    builds = builds_with_baselines(exe)
    print("a game putting 100 lines a tick for %g s while its standard output is not read, then SIGTERM (load %s); "
          "target: 60 ticks/s, exit code 0 within about a second, every line in both files"
          % (seconds, load_average()))
    print("  %-17s %-14s %8s %7s %8s %5s %9s %9s %9s %11s" % ("build", "stdout", "ticks/s", "tick", "quit s", "code",
                                                              "lines put", "puts.txt", "log", "said missed"))
    for slow in (False, True):
        for name, path in builds:
            f = stdout_run(path, slow, seconds)
            print("  %-17s %-14s %8.2f %7d %8s %5s %9d %9d %9d %11s" % (
                name, "read 4 KB/s" if slow else "nobody reads", f["ticks_s"], f["tick"],
                ("> %d" % STDOUT_QUIT_LIMIT_S) if f["killed"] else "%.2f" % f["quit_s"], f["code"], f["put"],
                f["puts"], f["log"], f["missed"]), flush=True)


def tail_of(path, size=4096):
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - size))
        return f.read().decode(errors="replace")


def large_run(exe, mb):
    """(longest gap in ms, peak MB) of one run of the large-line game."""
    d = bench_game_dir(exe, HERE, {"config.txt": "large %d" % mb}, "quovant-longtext-")
    with open(os.path.join(d, "out.txt"), "wb") as out:
        peak_kb = run_watching_peak(["./quovant", "game"], d, headless_env(), out, subprocess.STDOUT, 600)
    tail = tail_of(os.path.join(d, "logs", "puts.txt"))
    shutil.rmtree(d)
    for line in tail.splitlines():
        if line.startswith("BENCH large "):
            return float(line.split("longest=", 1)[1].split()[0]), peak_kb / 1024.0
    raise RuntimeError("the large-line game printed no figures")


def large(exe, *sizes):
    sizes = [int(m) for m in sizes] or [5, 20, 100]
    builds = builds_with_baselines(exe)
    print("three puts of one prepared String of N MB in three ticks: the longest gap between the game's ticks "
          "around them (two runs each, alternating builds) and the peak memory; target: no longer than cd00845")
    for busy in (False, True):
        figures = {}
        with (Busy() if busy else contextlib.nullcontext()):
            print("  %s (load %s)" % ("beside one busy process per core" if busy else "on the machine as it is",
                                      load_average()))
            for mb in sizes:
                for _ in range(2):
                    for name, path in builds:
                        figures.setdefault((mb, name), []).append(large_run(path, mb))
        print("  %-17s %6s %22s %16s" % ("build", "MB", "longest gap ms", "peak MB"))
        for mb in sizes:
            for name, _ in builds:
                runs = figures[(mb, name)]
                print("  %-17s %6d %22s %16s" % (name, mb, " ".join("%.1f" % g for g, _ in runs),
                                                 " ".join("%.0f" % p for _, p in runs)), flush=True)


def main():
    exe = os.path.abspath(sys.argv[1])
    parts = sys.argv[2:] or ["wrap", "gap", "uri", "memory", "flood"]
    print("load average at the start: " + load_average())
    i = 0
    while i < len(parts):
        part = parts[i]
        i += 1
        args = []
        # A number after a part is its argument (flood's seconds).
        while i < len(parts) and parts[i].replace(".", "", 1).isdigit():
            args.append(parts[i])
            i += 1
        {"wrap": wrap, "gap": gap, "uri": uri, "memory": memory, "flood": flood, "stdout": stdout,
         "large": large}[part](exe, *args)
    print("load average at the end: " + load_average())


if __name__ == "__main__":
    main()
