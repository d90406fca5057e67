#!/usr/bin/env python3
"""Audio and render-stream benchmarks (run through scripts/bench.sh).

  bench_audio.py mix <exe> <bare>      audio-thread CPU per second of audio
                                       and simulation ms per tick
  bench_audio.py memory <exe>          decoded files against streams
  bench_audio.py start <exe>           the ticks around starting a long file
  bench_audio.py heard <exe> [busy]    for each kind of file: the tick that
                                       starts it and the time until it is
                                       heard, against 30182ca, acf30fa,
                                       cd00845 and af6b711
  bench_audio.py seek <exe>            the tick that seeks near the end of
                                       11-minute files, against the builds
                                       before
  bench_audio.py renderstream <exe> N  sprites with and without a stream
  bench_audio.py first <exe>           a game's first sound: the gap between
                                       ticks at its start (dummy and disk
                                       drivers, quiet and beside one busy
                                       process per core), and start-up to the
                                       game's first tick, against 30182ca,
                                       acf30fa and cd00845
  bench_audio.py refused <exe>         50 starts a tick of a damaged MP3 and
                                       of a refused Ogg: tick times and warning
                                       lines, against 30182ca, acf30fa and
                                       cd00845
  bench_audio.py together <exe>        1, 10 and 64 files (and the 74 of a
                                       level's sounds) started in one tick:
                                       that tick, and the walks until every
                                       entry knows its length, quiet and beside
                                       one busy process per core, against
                                       30182ca and acf30fa
                                       (QUOVANT_BENCH_OLDER=1: also a04dac6
                                       and cd00845)
  bench_audio.py costly <exe>          starts that cost more than the tick's
                                       budget (large comment headers, 50 files
                                       in one tick, an MP3 in a deflated
                                       archive appended to the executable),
                                       against 30182ca, acf30fa and cd00845

Every figure is measured against its baseline in the same run. The machine
may be shared: figures are noisy, run twice before trusting a difference.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench", "shared"))
from bench_game import Busy, bench_game_dir, load_average  # noqa: E402


def threads_by_prefix(pid, prefix):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    if f.read().startswith(prefix):
                        found.append(tid)
            except OSError:
                pass
    except OSError:
        pass
    return found


def thread_cpu_ns(pid, tids):
    total = 0
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def memory_kb(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    out[line.split(":")[0]] = int(line.split()[1])
    except OSError:
        pass
    return out


def run_sampled(cmd, cwd, env, thread_prefix=None, period=0.05, timeout=120):
    """Runs cmd, sampling (time, audio-thread CPU ns, VmRSS kB, VmHWM kB)."""
    full_env = dict(os.environ)
    full_env.update(env)
    out_path = os.path.join(cwd, "out.txt")
    with open(out_path, "w") as out:
        p = subprocess.Popen(cmd, cwd=cwd, env=full_env, stdout=out, stderr=subprocess.STDOUT)
    samples = []
    started = time.time()
    while p.poll() is None:
        tids = threads_by_prefix(p.pid, thread_prefix) if thread_prefix else []
        mem = memory_kb(p.pid)
        samples.append((time.time(), thread_cpu_ns(p.pid, tids), mem.get("VmRSS", 0), mem.get("VmHWM", 0)))
        if time.time() - started > timeout:
            p.kill()
        time.sleep(period)
    with open(out_path) as f:
        text = f.read()
    return text, samples


def bench_values(text):
    lines = [l for l in text.splitlines() if "BENCH " in l]
    if not lines:
        raise RuntimeError("no BENCH line:\n" + text[-3000:])
    line = lines[-1][lines[-1].index("BENCH ") + 6:]
    values = {}
    for word in line.split():
        if "=" in word:
            k, v = word.split("=", 1)
            values[k] = v
    return values


def nearest(samples, t):
    return min(samples, key=lambda s: abs(s[0] - t))


def window_cpu_ms_per_s(samples, values):
    a = nearest(samples, float(values["window_start"]))
    b = nearest(samples, float(values["window_end"]))
    if b[0] <= a[0]:
        return float("nan")
    return (b[1] - a[1]) / 1e6 / (b[0] - a[0])


def game_dir(mode_text, extra_files=None):
    d = tempfile.mkdtemp(prefix="quovant-bench-audio.")
    shutil.copytree(os.path.join(ROOT, "bench", "audio"), os.path.join(d, "game"),
                    ignore=shutil.ignore_patterns("*.cpp"))
    shutil.copy(os.path.join(ROOT, "bench", "shared", "bench_timing.rb"), os.path.join(d, "game", "app"))
    os.makedirs(os.path.join(d, "game", "sounds"), exist_ok=True)
    with open(os.path.join(d, "game", "mode.txt"), "w") as f:
        f.write(mode_text + "\n")
    # Copies: the virtual file system does not follow symbolic links.
    for name, source in (extra_files or {}).items():
        shutil.copy(source, os.path.join(d, "game", "sounds", name))
    return d


def run_game(exe, mode_text, extra_args=(), extra_files=None):
    d = game_dir(mode_text, extra_files)
    shutil.copy(exe, d)
    shutil.copy(os.path.join(os.path.dirname(exe), "font.ttf"), d)
    env = {"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
    text, samples = run_sampled(["./quovant", "game", *extra_args], d, env, "SDLAudio")
    values = bench_values(text)
    size = 0
    if os.path.exists(os.path.join(d, "stream.bin")):
        size = os.path.getsize(os.path.join(d, "stream.bin"))
    shutil.rmtree(d, ignore_errors=True)
    return values, samples, size


def write_ogg(path, seconds, hz):
    """A 44.1 kHz stereo Ogg Vorbis sine of that length and pitch."""
    wav = path + ".wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "sine",
                    str(hz), "vol", "0.3"], check=True)
    subprocess.run(["oggenc", "-Q", "-q", "3", "-o", path, wav], check=True)
    os.remove(wav)


def write_wav(path, seconds, rate=48000, bits=16):
    import math
    import struct
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        frames = int(seconds * rate)
        w.writeframes(b"".join(struct.pack("<i", int(3000 * math.sin(i * 0.0576)) << (bits - 16))[:bits // 8]
                               for i in range(frames)))


def mix(exe, bare, seconds=10.0, count=64):
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-files.")
    loop = os.path.join(tmp, "loop.wav")
    write_wav(loop, 1.0)
    rows = []
    text, samples = run_sampled([bare, str(seconds), str(count)], tmp, {"SDL_AUDIODRIVER": "dummy"}, "SDLAudio")
    bare_ms = window_cpu_ms_per_s(samples, bench_values(text))
    rows.append(("bare OpenAL Soft", bare_ms, None, None, str(count)))
    runs = [
        ("none", f"none 0 {seconds}", ()),
        ("streams", f"streams {count} {seconds}", ()),
        ("streams+stream file", f"streams {count} {seconds}", ("--set", "renderstream.filename", "stream.bin")),
        ("files", f"files {count} {seconds}", ()),
    ]
    results = {}
    for name, mode, args in runs:
        values, samples, _ = run_game(exe, mode, args, {"loop.wav": loop})
        results[name] = values
        rows.append((name, window_cpu_ms_per_s(samples, values), float(values["sim_ms_avg"]),
                     float(values["sim_ms_p95"]), values["playing"]))
    shutil.rmtree(tmp, ignore_errors=True)
    target = 1.25 * bare_ms + 0.5
    print(f"Audio thread CPU, ms per second of audio ({count} sources, {seconds:.0f} s, dummy driver); "
          f"target for the runtime's stream runs: <= 1.25 x bare + 0.5 = {target:.2f}")
    print(f"{'run':22s} {'audio_ms/s':>10s} {'sim_ms_avg':>10s} {'sim_ms_p95':>10s} {'playing':>8s}")
    for name, audio_ms, avg, p95, playing in rows:
        avg_s = f"{avg:10.3f}" if avg is not None else f"{'':10s}"
        p95_s = f"{p95:10.3f}" if p95 is not None else f"{'':10s}"
        print(f"{name:22s} {audio_ms:10.2f} {avg_s} {p95_s} {playing:>8s}")
    base_avg = float(results["none"]["sim_ms_avg"])
    base_p95 = float(results["none"]["sim_ms_p95"])
    print("Simulation ms per tick above the game without sources (targets: avg < 0.5, p95 < 1.5):")
    for name in ("streams", "files"):
        print(f"  {name:8s} avg +{float(results[name]['sim_ms_avg']) - base_avg:.3f}  "
              f"p95 +{float(results[name]['sim_ms_p95']) - base_p95:.3f}")


def memory(exe):
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-oggs.")
    files = {}
    for i in range(8):
        ogg = os.path.join(tmp, f"long{i}.ogg")
        write_ogg(ogg, 60, 220 + 55 * i)
        files[f"long{i}.ogg"] = ogg
    pcm = 60 * 44100 * 2 * 2  # bytes of one decoded file
    runs = [("none", "none 0 3"), ("1 ogg file", "oggs 1 3"), ("8 ogg files", "oggs 8 3"),
            ("8 streams of 60 s", "long 8 3")]
    base = None
    print(f"Memory above the same game playing nothing (one file decodes to {pcm / 1e6:.2f} MB); "
          "targets: loaded <= 1.15 x, peak <= 2.5 x its PCM bytes; 8 streams < 2 MB")
    print(f"{'run':20s} {'rss_MB':>8s} {'hwm_MB':>8s} {'rss/pcm':>8s} {'hwm/pcm':>8s} {'playing':>8s}")
    for name, mode in runs:
        values, samples, _ = run_game(exe, mode, (), files)
        # VmRSS 2 s after the sounds started (tick 1; the window opens at
        # tick 60), VmHWM at the end.
        at = float(values["window_start"]) + 1.0
        rss = nearest(samples, at)[2]
        hwm = max(s[3] for s in samples)
        if base is None:
            base = (rss, hwm)
            print(f"{name:20s} {rss / 1024:8.1f} {hwm / 1024:8.1f} {'':8s} {'':8s} {values['playing']:>8s}")
            continue
        d_rss, d_hwm = (rss - base[0]) * 1024, (hwm - base[1]) * 1024
        n = int(mode.split()[1]) if mode.startswith("oggs") else 0
        ratio = (f"{d_rss / (n * pcm):8.2f} {d_hwm / (n * pcm):8.2f}" if n else f"{'':8s} {'':8s}")
        print(f"{name:20s} {d_rss / 1e6:+8.1f} {d_hwm / 1e6:+8.1f} {ratio} {values['playing']:>8s}")
    shutil.rmtree(tmp, ignore_errors=True)


def start(exe, minutes=5, runs=3):
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-start.")
    big = os.path.join(tmp, "big.ogg")
    write_ogg(big, minutes * 60, 330)
    print(f"Starting a {minutes}-minute 44.1 kHz stereo Ogg file ({os.path.getsize(big) / 1e6:.1f} MB, "
          f"{minutes * 60 * 44100 * 4 / 1e6:.0f} MB decoded), simulation ms per tick; baseline: the median tick "
          "before the start in the same run. Target: no tick held more than a few ms above it.")
    print(f"{'run':>4s} {'baseline':>9s} {'start':>9s} {'max':>9s} {'max_at':>7s} {'ticks_to_play':>14s}")
    for i in range(runs):
        values, _, _ = run_game(exe, "start 0 6", (), {"big.ogg": big})
        print(f"{i + 1:4d} {float(values['baseline_ms']):9.3f} {float(values['start_tick_ms']):9.3f} "
              f"{float(values['max_until_playing_ms']):9.3f} {values['max_at']:>7s} {values['ticks_to_play']:>14s}")
    shutil.rmtree(tmp, ignore_errors=True)


def write_mp3s(directory, seconds):
    """Two MP3 files of the fixture tone.mp3's frames repeated: one whose
    Info frame states its length, one with none."""
    with open(os.path.join(ROOT, "tests", "fixtures", "audio_play", "sounds", "tone.mp3"), "rb") as f:
        mp3 = f.read()
    kbits = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    frames, at = [], 0
    while at + 4 <= len(mp3) and mp3[at] == 0xFF:
        size = 144 * kbits[(mp3[at + 2] >> 4) & 15] * 1000 // 44100 + ((mp3[at + 2] >> 1) & 1)
        frames.append(mp3[at:at + size])
        at += size
    info, audio = bytearray(frames[0]), frames[1:]
    repeat = int(seconds * 44100 / 1152 / len(audio)) + 1
    body = b"".join(audio) * repeat
    tag = info.index(b"Info")
    info[tag + 8:tag + 12] = (len(audio) * repeat).to_bytes(4, "big")
    info[tag + 12:tag + 16] = (len(info) + len(body)).to_bytes(4, "big")
    stated, unstated = os.path.join(directory, "stated.mp3"), os.path.join(directory, "unstated.mp3")
    with open(stated, "wb") as f:
        f.write(bytes(info) + body)
    with open(unstated, "wb") as f:
        f.write(body)
    return stated, unstated


def first_loud_frame(path):
    """The first stereo float frame of SDL's disk output above 0.01; -1."""
    import array
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    for i, v in enumerate(data):
        if abs(v) > 0.01:
            return i // 2
    return -1


def append_archive(executable, files):
    """Appends a zip of deflated files (archive name: host path) to a copy of
    the executable, as a production build carries its game."""
    import zipfile
    with zipfile.ZipFile(executable, "a", zipfile.ZIP_DEFLATED) as z:
        for name, host in files.items():
            z.write(host, name)


def run_heard(exe, file_name, source, mode=None, files=None, archive=None):
    """One run of the "heard" game: its BENCH values, and the seconds from
    the start of the tick that added the file to the moment the disk driver
    had written its first loud frame (None when never). mode and files in
    place of the one file; archive: files appended to the executable."""
    d = game_dir(mode or f"heard 0 2.5 {file_name}", files if files is not None else {file_name: source})
    shutil.copy(exe, d)
    shutil.copy(os.path.join(os.path.dirname(exe), "font.ttf"), d)
    if archive:
        append_archive(os.path.join(d, "quovant"), archive)
    mixed = os.path.join(d, "mixed.raw")
    env = dict(os.environ)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": mixed})
    # The disk driver writes a block as soon as it has mixed it: the time
    # each size was first seen says when each frame was mixed.
    growth = []
    with open(os.path.join(d, "out.txt"), "w") as out:
        p = subprocess.Popen(["./quovant", "game"], cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT)
        started = time.time()
        last = -1
        while p.poll() is None:
            try:
                size = os.path.getsize(mixed)
            except OSError:
                size = -1
            if size != last:
                growth.append((time.time(), size))
                last = size
            if time.time() - started > 300:
                p.kill()
            time.sleep(0.0005)
    with open(os.path.join(d, "out.txt")) as f:
        values = bench_values(f.read())
    frame = first_loud_frame(mixed) if os.path.exists(mixed) else -1
    heard = None
    if frame >= 0:
        need = (frame + 1) * 8
        seen = [t for t, size in growth if size >= need]
        if seen:
            heard = seen[0] - float(values["start_wall"])
    shutil.rmtree(d, ignore_errors=True)
    return values, heard


def build_at(rev):
    """The executable of an earlier revision (scripts/build-rev.sh builds it once)."""
    out = subprocess.run(["bash", os.path.join(ROOT, "scripts", "build-rev.sh"), rev], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return out.strip().splitlines()[-1]


def heard(exe, busy=False):
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "3"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-heard.")
    files = []
    half = os.path.join(tmp, "half.wav")
    write_wav(half, 0.5)
    files.append(("half.wav", half, "0.5 s WAV"))
    for seconds, name in ((3, "three.ogg"), (60, "sixty.ogg"), (300, "five_minutes.ogg")):
        path = os.path.join(tmp, name)
        write_ogg(path, seconds, 330)
        files.append((name, path, f"{seconds} s Ogg"))
    stated, unstated = write_mp3s(tmp, 60)
    files.append(("stated.mp3", stated, "60 s MP3"))
    files.append(("unstated.mp3", unstated, "60 s MP3, no length"))
    # Cut to half, its Info frame stating the whole: its frames are counted.
    cut = os.path.join(tmp, "cut.mp3")
    with open(stated, "rb") as f:
        whole = f.read()
    with open(cut, "wb") as f:
        f.write(whole[:len(whole) // 2])
    files.append(("cut.mp3", cut, "60 s MP3 cut to 30"))
    noise = os.path.join(tmp, "noise.ogg")
    with open(noise, "wb") as f:
        f.write(os.urandom(5000))
    files.append(("noise.ogg", noise, "unreadable"))
    builds = [("now", exe)] + [(rev, build_at(rev)) for rev in (BASE, ROUND_BEFORE, "cd00845", "af6b711")]
    try:
        with Busy() if busy else contextlib.nullcontext():
            load = load_average().split()[0]
            print(f"Starting a sound file one second after the device opened{' beside one busy process per core' if busy else ''}"
                  f" (load average {load}): the tick that starts it and the longest of the next 60, in ms above the "
                  "median tick before it; ms (and 60 Hz ticks) from the start of that tick until the disk driver has "
                  "written the sound's first loud frame; :length in the first walk. Targets: heard within 3 ticks, no "
                  "tick more than 5 ms above.")
            print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
            print(f"{'file':20s} {'build':8s} {'start+ms':>16s} {'max+ms':>16s} {'heard_ms':>16s} {'ticks':>5s} "
                  f"{'length':>10s}")
            for name, path, label in files:
                runs = {build: [] for build, _ in builds}
                for _ in range(rounds):
                    for build, build_exe in builds:
                        runs[build].append(run_heard(build_exe, name, path))
                for build, _ in builds:
                    starts = [float(v["start_tick_ms"]) - float(v["baseline_ms"]) for v, _ in runs[build]]
                    tops = [float(v["max_next_60_ms"]) - float(v["baseline_ms"]) for v, _ in runs[build]]
                    heard = [h * 1000 if h is not None else float("inf") for _, h in runs[build]]
                    length = runs[build][0][0]["length"]
                    heard_cell = median_worst(heard, " ", 7)
                    ticks = sorted(heard)[len(heard) // 2] * 60 / 1000
                    ticks_cell = f"{ticks:5.1f}" if ticks != float("inf") else f"{'-':>5s}"
                    print(f"{label:20s} {build:8s} {median_worst(starts, '+', 7)} {median_worst(tops, '+', 7)} {heard_cell} {ticks_cell} "
                          f"{length[:10]:>10s}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def seek(exe):
    """The tick that writes a new :playtime near the end of 11-minute files
    (which always stream): an Ogg file and a 320 kbit/s MP3, against the
    build before MP3 seeks left the tick (9ade93e) and the build before
    sounds started in the tick that adds them (af6b711)."""
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "3"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-seek.")
    ogg = os.path.join(tmp, "long.ogg")
    write_ogg(ogg, 660, 330)
    # Silent MPEG-1 layer III frames, 320 kbit/s at 44.1 kHz (1,044 bytes).
    mp3 = os.path.join(tmp, "long.mp3")
    frame = bytes([0xFF, 0xFB, 0xE0, 0x64]) + bytes(1040)
    with open(mp3, "wb") as f:
        f.write(frame * (660 * 44100 // 1152))
    files = [("long.ogg", ogg, "11 min Ogg"), ("long.mp3", mp3, "11 min MP3 320k")]
    builds = [("now", exe)] + [(rev, build_at(rev)) for rev in ("9ade93e", "af6b711")]
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"Seeking to 600 s, a second after the start (load average {load}): the tick that seeks and the "
          "longest of the next 60, in ms above the median tick before the start; :playtime half a second "
          "later. Target: no tick more than 5 ms above.")
    print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
    print(f"{'file':16s} {'build':8s} {'seek+ms':>16s} {'max+ms':>16s} {'playtime':>9s}")
    try:
        for name, path, label in files:
            runs = {build: [] for build, _ in builds}
            for _ in range(rounds):
                for build, build_exe in builds:
                    values, _, _ = run_game(build_exe, f"seek 0 4 {name} 600", (), {name: path})
                    runs[build].append(values)
            for build, _ in builds:
                cells = []
                for key in ("seek_tick_ms", "max_next_60_ms"):
                    above = sorted(float(v[key]) - float(v["baseline_ms"]) for v in runs[build])
                    cells.append(f"{above[len(above) // 2]:+7.2f} ({above[-1]:+6.1f})")
                landed = runs[build][0]["playtime_after"]
                print(f"{label:16s} {build:8s} {cells[0]} {cells[1]} {landed:>9s}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


BEFORE = "cd00845"  # main before the first sound left the tick
ROUND_BEFORE = "acf30fa"  # main before sound files that change or lie were mended
BASE = "30182ca"  # main before streams whose file changes, chained Oggs and opens short of descriptors were mended


def run_plain(exe, mode_text, files, driver="dummy", timeout=120):
    """One headless run of the bench game: its BENCH values and its output."""
    d = game_dir(mode_text, files)
    shutil.copy(exe, d)
    shutil.copy(os.path.join(os.path.dirname(exe), "font.ttf"), d)
    env = dict(os.environ)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": driver,
                "SDL_DISKAUDIOFILE": os.path.join(d, "mixed.raw")})
    with open(os.path.join(d, "out.txt"), "w") as out:
        p = subprocess.Popen(["./quovant", "game"], cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT)
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    with open(os.path.join(d, "out.txt")) as f:
        text = f.read()
    shutil.rmtree(d, ignore_errors=True)
    return bench_values(text), text


def median_worst(values, sign="+", width=8):
    """The median of values and, in brackets, the worst; an infinite value
    (what never happened) shows as "never"."""
    mid, worst = sorted(values)[len(values) // 2], max(values)
    if mid == float("inf"):
        return f"{'never':>{2 * width + 2}s}"
    if worst == float("inf"):
        return f"{mid:{sign}{width}.2f} ({'never':>{width - 1}s})"
    return f"{mid:{sign}{width}.2f} ({worst:{sign}{width - 1}.1f})"


def quiet_then_busy():
    """Runs the loop's body on the machine as it is (False), then beside one
    busy process per core (True)."""
    for busy in (False, True):
        with Busy() if busy else contextlib.nullcontext():
            yield busy


def first(exe):
    """The tick that starts a game's first sound, and the second's, as gaps
    between the starts of consecutive ticks against the median gap before;
    then start-up to the game's first tick and to the end of a game that
    quits there."""
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "5"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-first.")
    wav = os.path.join(tmp, "first.wav")
    write_wav(wav, 0.5)
    second = os.path.join(tmp, "second.wav")
    write_wav(second, 0.5, 44100)
    files = {"first.wav": wav, "second_first.wav": second}
    builds = [("now", exe), (BASE, build_at(BASE)), (ROUND_BEFORE, build_at(ROUND_BEFORE)), (BEFORE, build_at(BEFORE))]
    print("A game's first sound (a 0.5 s WAV one second into the window) and its second (another WAV a second "
          "later), headless: the gap from the start of the tick that adds it to the start of the next, in ms "
          "above the median gap of the 60 before; the longest gap of the 10 from there. Target: the first "
          "within 5 ms of a normal tick, as the second.")
    print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
    print(f"{'driver':7s} {'load':10s} {'build':8s} {'median_gap':>10s} {'first+ms':>18s} {'first_max10+ms':>18s} "
          f"{'second+ms':>18s} {'length':>7s}")
    try:
        for busy in quiet_then_busy():
            for driver in ("dummy", "disk"):
                runs = {b: [] for b, _ in builds}
                for _ in range(rounds):
                    for build, build_exe in builds:
                        runs[build].append(run_plain(build_exe, "first 0 3 first.wav", files, driver)[0])
                load = load_average().split()[0]  # the last minute's, at the end of the runs
                for build, _ in builds:
                    v = runs[build]
                    med = sorted(float(x["median_gap_ms"]) for x in v)[len(v) // 2]
                    cells = [median_worst([float(x[k]) - float(x["median_gap_ms"]) for x in v])
                             for k in ("first_gap_ms", "first_max10_ms", "second_gap_ms")]
                    label = ("busy " if busy else "quiet ") + load
                    print(f"{driver:7s} {label:10s} {build:8s} {med:10.2f} {cells[0]:>18s} {cells[1]:>18s} "
                          f"{cells[2]:>18s} {v[0]['first_length']:>7s}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    startup(exe, builds, rounds * 2)


def startup(exe, builds, rounds):
    print()
    print(f"Start-up of a game that quits at its first tick, headless (load {load_average()}): seconds from launch to "
          "the game's first tick (its first frame is drawn before it) and to the process's end. Target: the "
          "first tick no later than before.")
    print(f"Medians of {rounds} runs, builds alternating.")
    runs = {b: [] for b, _ in builds}
    for _ in range(rounds):
        for build, build_exe in builds:
            d = game_dir("startup 0 1", {})
            shutil.copy(build_exe, d)
            shutil.copy(os.path.join(os.path.dirname(build_exe), "font.ttf"), d)
            env = dict(os.environ)
            env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
            launched = time.time()
            out = subprocess.run(["./quovant", "game"], cwd=d, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, timeout=60).stdout
            ended = time.time()
            shutil.rmtree(d, ignore_errors=True)
            runs[build].append((float(bench_values(out)["first_tick_wall"]) - launched, ended - launched))
    print(f"{'build':8s} {'first_tick_s':>12s} {'end_s':>8s}")
    for build, _ in builds:
        firsts = sorted(a for a, _ in runs[build])
        ends = sorted(b for _, b in runs[build])
        print(f"{build:8s} {firsts[len(firsts) // 2]:12.3f} {ends[len(ends) // 2]:8.3f}")


def warning_lines(text, name):
    """The lines the run's warnings about sounds/<name> took."""
    lines = text.splitlines()
    count = 0
    for i, line in enumerate(lines):
        if "[Audio]" in line and "Audio driver" not in line:
            count += 1
            if i + 1 < len(lines) and lines[i + 1].strip() == f"sounds/{name}":
                count += 1
    return count


def refused(exe):
    """50 starts a tick of a file no decoder takes."""
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "3"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-refused.")
    damaged = os.path.join(tmp, "damaged.mp3")
    with open(damaged, "wb") as f:
        f.write(os.urandom(20000))
    # The fixture Ogg with one byte of its setup header changed.
    with open(os.path.join(ROOT, "tests", "fixtures", "audio_play", "sounds", "tone.ogg"), "rb") as f:
        ogg = bytearray(f.read())
    ogg[162] = 0xC9
    refused_ogg = os.path.join(tmp, "refused.ogg")
    with open(refused_ogg, "wb") as f:
        f.write(bytes(ogg))
    files = {"damaged.mp3": damaged, "refused.ogg": refused_ogg}
    names = ["damaged.mp3", "refused.ogg", "-"]  # "-": entries without input, the cost of the entries alone
    builds = [("now", exe), (BASE, build_at(BASE)), (ROUND_BEFORE, build_at(ROUND_BEFORE)), (BEFORE, build_at(BEFORE))]
    print(f"50 starts every tick of a file no decoder takes, for 3 s, headless (load {load_average()}): simulation ms "
          "a tick (mean, p95, longest), the most entries a walk left in args.audio, and the warning lines "
          "(message and path) the run wrote. Target: ticks as with 50 entries that name no file (\"-\"), "
          "one warning.")
    print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
    print(f"{'file':12s} {'build':8s} {'mean_ms':>16s} {'p95_ms':>16s} {'max_ms':>16s} {'left':>5s} "
          f"{'warning_lines':>14s}")
    try:
        for name in names:
            runs = {b: [] for b, _ in builds}
            for _ in range(rounds):
                for build, build_exe in builds:
                    runs[build].append(run_plain(build_exe, f"refused 50 3 {name}", files))
            for build, _ in builds:
                v = [x for x, _ in runs[build]]
                cells = [median_worst([float(x[k]) for x in v], " ")
                         for k in ("sim_ms_avg", "sim_ms_p95", "sim_ms_max")]
                warned = sorted(warning_lines(t, name) for _, t in runs[build])
                print(f"{name:12s} {build:8s} {cells[0]:>16s} {cells[1]:>16s} {cells[2]:>16s} "
                      f"{max(int(x['left_most']) for x in v):5d} {warned[len(warned) // 2]:14d}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def write_ogg_comment(path, seconds, hz, comment_bytes):
    """An Ogg Vorbis sine whose comment header holds comment_bytes (cover art)."""
    plain = path + ".plain.ogg"
    write_ogg(plain, seconds, hz)
    comments = path + ".txt"
    with open(comments, "w") as f:
        f.write("METADATA_BLOCK_PICTURE=" + "A" * comment_bytes + "\n")
    subprocess.run(["vorbiscomment", "-w", "-c", comments, plain, path], check=True)
    os.remove(plain)
    os.remove(comments)


def costly(exe):
    """Starts whose reading costs more than the tick's budget."""
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "3"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-costly.")
    cases = []
    for kb in (600, 750, 900):
        art = os.path.join(tmp, f"art{kb}.ogg")
        write_ogg_comment(art, 3, 330, kb * 1024)
        cases.append((f"Ogg, {kb} KB comment", f"heard 0 2.5 art{kb}.ogg", {f"art{kb}.ogg": art}, None))
    ogg = os.path.join(tmp, "three.ogg")
    write_ogg(ogg, 3, 330)
    cases.append(("50 Oggs of 3 s", "heard 50 2.5 three.ogg", {f"{i}_three.ogg": ogg for i in range(50)}, None))
    stated, _ = write_mp3s(tmp, 60)
    cases.append(("50 MP3s of 60 s", "heard 50 2.5 stated.mp3", {f"{i}_stated.mp3": stated for i in range(50)},
                  None))
    long_dir = os.path.join(tmp, "long")
    os.makedirs(long_dir)
    long_mp3, _ = write_mp3s(long_dir, 300)
    cases.append(("5 min MP3, folder", "heard 0 2.5 long.mp3", {"long.mp3": long_mp3}, None))
    cases.append(("5 min MP3, archive", "heard 0 2.5 long.mp3", {}, {"sounds/long.mp3": long_mp3}))
    builds = [("now", exe), (BASE, build_at(BASE)), (ROUND_BEFORE, build_at(ROUND_BEFORE)), (BEFORE, build_at(BEFORE))]
    print(f"Starts that cost the tick more than its budget, headless, disk driver (load {load_average()}): the tick "
          "that starts them and the longest of the next 60, in ms above the median tick before; :length in the "
          "first walk and the walks until every sound knew it; ms until the first loud frame was written. "
          "Target: no tick more than a few ms above, the sounds heard a walk or two later.")
    print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
    print(f"{'start':20s} {'build':8s} {'start+ms':>18s} {'max+ms':>18s} {'length':>8s} {'walks':>5s} "
          f"{'heard_ms':>18s}")
    try:
        for label, mode, files, archive in cases:
            runs = {b: [] for b, _ in builds}
            for _ in range(rounds):
                for build, build_exe in builds:
                    runs[build].append(run_heard(build_exe, None, None, mode, files, archive))
            for build, _ in builds:
                v = [x for x, _ in runs[build]]
                starts = [float(x["start_tick_ms"]) - float(x["baseline_ms"]) for x in v]
                tops = [float(x["max_next_60_ms"]) - float(x["baseline_ms"]) for x in v]
                heard = [h * 1000 if h is not None else float("inf") for _, h in runs[build]]
                walks = sorted(int(x["known_walks"]) for x in v)
                heard_cell = median_worst(heard, " ")
                print(f"{label:20s} {build:8s} {median_worst(starts):>18s} {median_worst(tops):>18s} "
                      f"{v[0]['length'][:8]:>8s} {walks[len(walks) // 2]:5d} {heard_cell:>18s}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


BUILD_BEFORE = "a04dac6"  # main before every file's length came from a small read


def walks_cell(runs, key):
    """The median of a count of walks over runs and, in brackets, the worst;
    "-" for a run where it never came (a count of -1)."""
    got = sorted(int(x[key]) if int(x[key]) > 0 else float("inf") for x in runs)
    text = ["-" if w == float("inf") else str(w) for w in (got[len(got) // 2], got[-1])]
    return f"{text[0]} ({text[1]})"


def together(exe):
    """Files started in one tick: the tick that starts them and the walks
    until each entry knows its length, quiet and busy, this build against
    the builds before."""
    rounds = int(os.environ.get("QUOVANT_BENCH_ROUNDS", "3"))
    tmp = tempfile.mkdtemp(prefix="quovant-bench-audio-together.")
    kinds = {}
    half = os.path.join(tmp, "half.wav")
    write_wav(half, 0.5)
    kinds["wav"] = half
    sixty = os.path.join(tmp, "sixty.ogg")
    write_ogg(sixty, 60, 330)
    kinds["ogg"] = sixty
    kinds["mp3"], _ = write_mp3s(tmp, 60)
    noise = os.path.join(tmp, "noise.ogg")
    with open(noise, "wb") as f:
        f.write(os.urandom(5000))
    deep = os.path.join(tmp, "deep.wav")
    write_wav(deep, 0.5, bits=24)
    rotation = ["wav", "ogg", "mp3"]
    sets = [(f"{n} file{'s' if n > 1 else ''}, WAV/Ogg/MP3", [rotation[i % 3] for i in range(n)]) for n in (1, 10, 64)]
    sets.append(("74: 64 WAVs, 10 Oggs, unreadable", ["wav"] * 64 + ["ogg"] * 10 + ["noise"]))
    sets.append(("22: 20 24-bit WAVs, 2 WAVs", ["deep"] * 20 + ["wav"] * 2))
    kinds["noise"] = noise
    kinds["deep"] = deep
    refused = {"noise": "ogg", "deep": "wav"}
    # QUOVANT_BENCH_OLDER=1 adds the builds of the rounds before.
    older = [(BUILD_BEFORE, build_at(BUILD_BEFORE)), (BEFORE, build_at(BEFORE))] \
        if os.environ.get("QUOVANT_BENCH_OLDER") == "1" else []
    builds = [("now", exe), (BASE, build_at(BASE)), (ROUND_BEFORE, build_at(ROUND_BEFORE))] + older
    print("Files started in one tick, one second after the device opened, headless (0.5 s WAVs, 60 s Oggs, 60 s MP3s "
          "that state their length, in turn): the tick that starts them and the longest of the next 60, in ms above "
          "the median tick before; the walks until every entry had its :length (1: the walk that adds them) and "
          "its :cptr, the walk by which every file no decoder takes (the unreadable one, the 24-bit WAVs) had "
          "left, and how many times an entry showed a :length of 0.0 in the 120 walks after. Target: every "
          "length in walk 1, never 0.0, what cannot be played gone in walk 1; the 74 files' tick within 45 ms "
          "(60 ms busy), aimed at a few ms.")
    print(f"Medians of {rounds} runs, builds alternating; the worst run's in brackets.")
    print(f"{'files':34s} {'load':10s} {'build':8s} {'start+ms':>18s} {'max+ms':>18s} {'length':>8s} "
          f"{'cptr':>8s} {'gone':>5s} {'0.0s':>5s}")
    try:
        for busy in quiet_then_busy():
            for label, chosen in sets:
                names = [f"t{i:02d}_refused.{refused[kind]}" if kind in refused else f"t{i:02d}.{kind}"
                         for i, kind in enumerate(chosen)]
                files = {name: kinds[kind] for name, kind in zip(names, chosen)}
                mode = "together 0 4 " + " ".join(names)
                runs = {b: [] for b, _ in builds}
                for _ in range(rounds):
                    for build, build_exe in builds:
                        runs[build].append(run_plain(build_exe, mode, files)[0])
                load = ("busy " if busy else "quiet ") + load_average().split()[0]
                for build, _ in builds:
                    v = runs[build]
                    starts = [float(x["start_tick_ms"]) - float(x["baseline_ms"]) for x in v]
                    tops = [float(x["max_next_60_ms"]) - float(x["baseline_ms"]) for x in v]
                    gone = max(int(x["gone_walk"]) if int(x["gone_walk"]) > 0 else 999 for x in v) \
                        if any(k in refused for k in chosen) else 0
                    zeros = max(int(x["zeros"]) for x in v)
                    print(f"{label:34s} {load:10s} {build:8s} {median_worst(starts):>18s} "
                          f"{median_worst(tops):>18s} {walks_cell(v, 'known_walks'):>8s} {walks_cell(v, 'started_walks'):>8s} "
                          f"{gone if gone else '-':>5} {zeros:5d}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def renderstream(exe, counts):
    print("Sprites benchmark headless, without and with a render stream file")
    print(f"{'N':>6s} {'stream':>7s} {'tps':>7s} {'fps':>7s} {'MB/s':>8s} {'peak_MB':>8s}")
    for n in counts:
        for with_stream in (False, True):
            d = bench_game_dir(exe, os.path.join(ROOT, "bench", "sprites"), {"count.txt": f"{n}\n"},
                               "quovant-bench-rs.")
            args = ["--set", "renderstream.filename", "stream.bin"] if with_stream else []
            t0 = time.time()
            text, samples = run_sampled(["./quovant", "game", *args], d, {"SDL_VIDEODRIVER": "dummy",
                                                                          "SDL_AUDIODRIVER": "dummy"})
            wall = time.time() - t0
            values = bench_values(text)
            path = os.path.join(d, "stream.bin")
            size = os.path.getsize(path) if os.path.exists(path) else 0
            hwm = max(s[3] for s in samples) / 1024
            print(f"{n:6d} {'yes' if with_stream else 'no':>7s} {float(values['tps']):7.2f} "
                  f"{float(values['render_fps_avg']):7.2f} {size / 1e6 / wall:8.2f} {hwm:8.1f}")
            shutil.rmtree(d, ignore_errors=True)


def main():
    what = sys.argv[1]
    exe = os.path.abspath(sys.argv[2])
    if what == "mix":
        mix(exe, os.path.abspath(sys.argv[3]))
    elif what == "memory":
        memory(exe)
    elif what == "start":
        start(exe)
    elif what == "heard":
        heard(exe, busy=len(sys.argv) > 3 and sys.argv[3] == "busy")
    elif what == "seek":
        seek(exe)
    elif what == "first":
        first(exe)
    elif what == "refused":
        refused(exe)
    elif what == "costly":
        costly(exe)
    elif what == "together":
        together(exe)
    elif what == "renderstream":
        renderstream(exe, [int(a) for a in sys.argv[3:]] or [1000, 9000])


if __name__ == "__main__":
    main()
