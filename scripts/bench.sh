#!/usr/bin/env bash
# Builds and runs the benchmarks (speed targets live here, never in tests).
#
#   bash scripts/bench.sh [benchmark flags]   the Google Benchmark binary
#   bash scripts/bench.sh sprites [N ...]     the sprites game (bench/sprites):
#       N moving 32 x 32 Hash sprites a tick (default 1000 10000 50000), run
#       by the real executable once headless (SDL_VIDEODRIVER=dummy) and once
#       under Xvfb (xvfb-run -a). It prints per run: simulation ms per tick,
#       main-thread CPU ms per frame, ticks and frames per second, peak memory.
#       Target: 9000 sprites hold 60 ticks and 60 frames a second under Xvfb
#       with the simulation under 8 ms a tick.
#   bash scripts/bench.sh sprites_array [N]   Array sprites against Hash
#       sprites (bench/sprites_array): N (default 2000) new sprites a tick,
#       each pushed on its own, as [x, y, w, h, path] and, the baseline, as
#       the same Hash, headless, in alternating runs (QUOVANT_BENCH_ROUNDS,
#       default 3). Prints the sprites table per run, then the medians of
#       simulation ms per tick and their ratio. Target: Array within 1.5x of
#       Hash.
#   bash scripts/bench.sh geometry            the geometry game (bench/geometry):
#       find_collisions, the quad tree and the matrix functions against
#       plain-Ruby baselines timed in the same run, headless; one "BENCH" line
#       per figure (median and p95, with its target).
#   bash scripts/bench.sh atlas               the texture atlas: the start-up
#       scan of 2000 images in nested folders (1000 with an @200 variant),
#       against a pairwise grouping (target: 250 ms or less); then 9000
#       sprites whose paths are keys of a 1000-key atlas, headless, hd off
#       and on in alternating runs (target: hd on within 10% of hd off).
#   bash scripts/bench.sh --benchmark_filter=Random   the engine's Random
#       against the interpreter's own gem (targets in bench/random_bench.cpp).
#   bash scripts/bench.sh --benchmark_filter='ProcessRun|BareSpawn'   a
#       command run for the game against a bare spawn of the same shell and a
#       wait for it (target in bench/process_run_bench.cpp).
#   bash scripts/bench.sh tick_scene [N ...]  the TICK shorthand game
#       (bench/tick_scene): N sld! calls a tick into the 160 x 90 scene
#       (default 1000 5000 14400), each N run twice in the same table: "direct"
#       pushes the same N Hash sprites straight into the scene (the baseline),
#       "sld" goes through sld!. Columns as for sprites. Targets: sld! costs at
#       most twice the direct game_ms; 5000 sld! a tick hold 60 ticks a second
#       with the simulation under 8 ms.
#   bash scripts/bench.sh notification_alloc  objects allocated per call of the
#       notification bar's step (bench/notification_alloc) with no message
#       showing, against an empty method's loop (the baseline) and with a
#       message showing. Target: hidden allocates what the baseline does (0).
#
#   bash scripts/bench.sh docs              Kernel.export_docs! of the whole
#       manual (bench/docs) against gathering and writing its text alone,
#       medians of 10 alternating rounds. Target: the export under 1 s (it
#       runs inside one tick).
#   bash scripts/bench.sh save_load [MB]     the save-loading game
#       (bench/save_load): a save of about MB megabytes (default 10) read
#       by the framework's Ruby reader (the baseline) and by the engine's
#       native reader, then loaded whole. Target: the native reader reads at
#       least 20 MB a second.
#   bash scripts/bench.sh floor [startup|idle|ticks|frames ...]   the engine's
#       own cost against its baselines in the same run (bench/floor/floor.py):
#       start-up against a bare SDL program and Love2D, idle CPU of an empty
#       game, the empty tick and the cost per 1,000 Hash sprites, and frames at
#       9,000 sprites under Xvfb against bare SDL and Love2D.
#   bash scripts/bench.sh parse [json|xml]      XML and JSON to Ruby values
#       (bench/parse) against their parsers alone in one process, alternating
#       rounds, medians of 12: a 5 MB JSON document and the same 22,000
#       entities as indented XML. Target: each within 2.0x of its parser.
#
#   bash scripts/bench.sh audio            args.audio (bench/audio): the audio
#       thread's CPU per second of audio for 64 streams against bare OpenAL
#       Soft mixing (bench/audio/bare.cpp), the simulation's ms per tick
#       above the same game without sources, and memory of decoded files
#       against streams, and the ticks around starting a 5-minute Ogg file
#       against the median tick before it; then (also alone: `audio heard`)
#       for a 0.5 s WAV, 3 s, 60 s and 5-minute Ogg files, MP3 files with and
#       without a stated length, one cut to half whose Info frame states the
#       whole (its frames counted) and an unreadable file, the tick that starts
#       it and the longest of the next 60 above the median tick before it,
#       and the time from that tick to the first loud frame in SDL's disk
#       driver's output, for this build and the builds 30182ca, acf30fa, cd00845 and af6b711
#       (scripts/build-rev.sh), on the machine as it is and beside one busy
#       process per core. Targets: audio <= 1.25 x bare +
#       0.5 ms, sim avg < 0.5 ms and p95 < 1.5 ms above, a file <= 1.15 x its
#       PCM bytes loaded and <= 2.5 x at the peak, 8 streams < 2 MB, no tick
#       around the start more than a few ms above the median; a file heard
#       within 3 ticks (50 ms) of the tick that starts it, busy too, with no
#       tick over 5 ms above the median. `audio seek` (also in `audio`): the
#       tick that seeks near the end of 11-minute files (an Ogg file, a
#       320 kbit/s MP3), against the builds 9ade93e and af6b711. Target: no
#       tick over 5 ms above the median. `audio first` (also in `audio`): a
#       game's first sound and its second, headless, with the dummy and the
#       disk driver, on the machine as it is and beside one busy process per
#       core: the gap between the starts of the ticks around each against
#       the median gap, then start-up to the game's first tick and to the end
#       of a game that quits there; against 30182ca, acf30fa and cd00845 (the device opened in
#       the first sound's walk). Target: the first sound's gap within 5 ms of
#       a normal tick; start-up no slower. `audio refused`: 50 starts a tick
#       of a damaged MP3 and of a refused Ogg: tick times and warning lines,
#       against 30182ca, acf30fa and cd00845. Target: ticks as without them, one warning.
#       `audio costly`: Oggs with 600-900 KB comment headers, 50 Oggs and 50
#       MP3s started in one tick, a 5-minute MP3 in the game's folder and in
#       a deflated archive appended to the executable: the start tick and
#       the next 60 above the median, the walks until :length is known, the
#       time until heard; against 30182ca, acf30fa and cd00845. Target: no tick more than a few
#       ms above the median. `audio together`: 1, 10 and 64 files (0.5 s
#       WAVs, 60 s Oggs and 60 s MP3s that state their length, in turn) and
#       a level's 74 (64 WAVs, 10 Oggs, an unreadable file), and 20 24-bit
#       WAVs (which no decoder plays) with 2 good WAVs, started in one
#       tick, quiet and beside one busy process per core: that tick and the
#       longest of the next 60 above the median tick, the walks until every
#       entry has its :length and its :cptr, the walk by which every file
#       no decoder takes has left, the times an entry showed a :length of
#       0.0; against 30182ca and acf30fa (QUOVANT_BENCH_OLDER=1 adds a04dac6 and
#       cd00845). Target: every length in the walk that adds it (walk 1),
#       never 0.0, what cannot be played gone in walk 1; the 74 files' tick
#       within 45 ms quiet and 60 ms busy (aimed at a few ms).
#       QUOVANT_BENCH_ROUNDS sets the runs of each.
#   bash scripts/bench.sh recording [N]      the recording game
#       (bench/recording): N inputs (default 100000) recorded, saved and
#       replayed. Prints stop_recording's time against writing the same text
#       twice, start_replay's time against reading and splitting the file,
#       and the memory kept per input (resident size against an idle run).
#       Then N inputs all of one tick, their ids in ascending and in
#       descending order: start_replay's time against reading and splitting
#       the file, and the peak memory above the idle run's peak.
#       Targets: stop and start each under 1 s, under 250 bytes per input;
#       one tick in either order under 1 s and under 100 MB above idle.
#       Then start_replay of 500,000, 1,000,000 and 2,000,000 inputs, each on
#       a tick of its own, by this build and by the build before this round
#       (af6b711, scripts/build-rev.sh) in the same run: seconds, seconds per
#       million inputs, peak memory above the idle run's, and the time of
#       2,000,000 against 500,000 (linear: 4). Target: the time grows
#       linearly with the file. QUOVANT_BENCH_LOAD_SIZES="N ..." picks other
#       sizes. Prints the load average.
#   bash scripts/bench.sh renderstream [N ...]  the sprites game headless
#       without and with a render stream file: rates, MB written a second,
#       peak memory (default 1000 9000). Target at 1,000: no loss of rate,
#       peak memory within 32 MB.
#   bash scripts/bench.sh console          the in-game console (bench/console),
#       headless, alternating phases in one run: simulation ms a tick open
#       over a full 1,000-line log against closed (target: at most 1.5 ms
#       more); 1,000 one-line puts a tick into a hidden console against the
#       console disabled (target: at most 4 ms more); one hidden console tick
#       against an empty call (target: under 0.05 ms).
#
#   bash scripts/bench.sh devtools          the developer tools (bench/devtools),
#       each against its baseline in the same run, medians of 9 alternating
#       rounds: check_framerate against an empty method call (target: at most
#       0.02 ms more a step), a traced against an untraced method call, and
#       backup_create of a 100 KB file against one raw write of it (target:
#       under 5 ms).
#
#   bash scripts/bench.sh http                the HTTP benchmark (bench/http): the
#       web console serving 20 loopback clients at 200 requests a second
#       (no keep-alive, "/" and an unknown path) for 10 s while the game
#       moves 1,000 sprites, against the same game unloaded; then 64
#       slow-header peers and malformed requests; then the game downloading
#       10 MB and 20 x 100 KB from a loopback server, against it idle.
#       Targets: every request answered, p99 <= 100 ms, >= 59.5 ticks a
#       second, at most 1 ms more per tick than unloaded.
#
#   bash scripts/bench.sh long_text [wrap|gap|uri|memory|flood [SECONDS]|stdout [SECONDS]|large [MB ...] ...]   long text
#       from games and peers (bench/long_text/long_text.py), each against its
#       baseline in the same run: add_text of a 50 KB word and of 1,000
#       lines of 100 characters against building the same strings (target:
#       the word <= 10 ms); add_text of one text of 100,000 lines (5 MB)
#       against splitting it (target: < 30 ms), and the whole step of one
#       puts of it against a step that splits it; the gap between the game's
#       ticks around one puts of that text, this build against the builds
#       acf30fa and af6b711 (scripts/build-rev.sh; target: < 50 ms);
#       the longest tick while
#       the web console answers 500 KB request targets against short ones
#       (target: < 30 ms); resident
#       memory over 1,000 requests for a 500 KB path of "&" against one of
#       "a" (target: levels off within 50 MB of it); a game that puts 200,
#       then 2,000 short lines a tick, then prints 2,000, for SECONDS
#       (default 30), this build, acf30fa (the build before this round),
#       a04dac6 and cd00845 alternating: peak memory and every 5 s, ticks a
#       second, lines of logs/puts.txt and the log not yet written when the game
#       asks to quit, and the time it then takes to quit (targets: memory
#       flat, quit within 1 s, every line written). `long_text stdout
#       [SECONDS]` (default 20): a game putting 100 lines a tick while its
#       standard output is a pipe nobody reads, then one read at 4 KB a
#       second, then SIGTERM; this build, acf30fa, a04dac6 and cd00845:
#       ticks a second, time to quit and exit code, lines put against lines
#       in logs/puts.txt and the log file, the lines standard error says
#       standard output did not get (targets: 60 ticks a second, exit
#       code 0 within about a second, every line in both). `long_text large
#       [MB ...]` (default 5 20 100): three puts of one prepared String of
#       MB megabytes in three ticks, quiet and beside one busy process per
#       core; the longest gap between ticks and the peak memory, against
#       acf30fa, a04dac6 and cd00845 (target: no longer than cd00845).
#       Neither runs
#       unless named. Prints the load average.
#
#   bash scripts/bench.sh quit [ROUNDS]      how long quitting takes
#       (bench/quit/quit.py): a game playing a sound quits at its 60th
#       tick, by SIGTERM and by request_quit, ROUNDS (default 10) times
#       each, this build, acf30fa and 30182ca alternating, quiet and beside
#       one busy process per core: ms from the request to the process's
#       end, median and longest (target: no slower than acf30fa); then the
#       same game with a janitor worker held inside a read of its sound that
#       never returns (tests/support/held_file.cpp preloaded), quit by
#       SIGTERM: seconds to the end and exit code (target: within the 5 s
#       bound and the log's last lines; acf30fa waits for the read, shown as
#       "> 20"); then SIGTERM twice while start-up is held in a read of the
#       game's metadata: seconds from the first signal to the end, exit code
#       and standard error (target: within the 5 s bound, exit code 1, the
#       step and the file named; the builds before do not end, shown as
#       "not ended after 20 s").
#
#   bash scripts/bench.sh http_memory [rounds]   the web server's resident
#       memory around bursts of peers (bench/http_memory/http_memory.py),
#       against the level before each burst in the same run: twenty peers
#       taking 20 MB answers at once (asking again when refused with 503),
#       then rounds (default 5) of 128 peers
#       posting 500 KB each; the game as it is and with a full collection
#       every 2 s. Target: 10 s after a burst, within 20 MB of the level
#       before it. Prints the load average.
#
#   bash scripts/bench.sh compare [rounds] [--against REV]   comparisons and
#       rounding on small Integers and Floats in tight loops
#       (bench/compare/compare.py): ==, !=, <=>, <, include?, count,
#       Array#==, Hash#==, Float#<=>, sorts of Integers and of Floats, round
#       and abs, against the build before they became native (af6b711, or
#       REV, through scripts/build-rev.sh), in alternating runs (default 5);
#       the best run of each, ratios and the load average.
#       Target: no loop more than 1.10 x the baseline.
#   bash scripts/bench.sh http_burst [--rounds N] [--tries N]   the web
#       server under honest bursts and unread answers
#       (bench/http_burst/http_burst.py), this build against the builds
#       30182ca, acf30fa, cd00845 and af6b711 (scripts/build-rev.sh) in the
#       same run: rounds
#       (default 5) of 128 peers posting 500 KB each, from one and from four
#       addresses (resets, unanswered requests, ticks a second, longest gap
#       between ticks; targets: none, none, >= 45, <= 100 ms on a quiet
#       machine); then four addresses x 32 connections asking for 4 MB
#       answers they never read while another peer asks for "/" every 2 s
#       (target: each answered within 1 s; resident memory). Prints the load
#       average with each figure.
#
#   bash scripts/bench.sh http_lockout [--seconds N] [--rounds N]   the web
#       server while 128 peers hold its slots with slow uploads
#       (bench/http_lockout/http_lockout.py), this build against 30182ca,
#       acf30fa and cd00845 (scripts/build-rev.sh), builds alternating: 128 loopback addresses
#       with one upload each that sends a byte every second or two, the same
#       with four more uploads each waiting, 128 IPv6 /64s (as root the run
#       gets a network of its own where 2001:db8::/32 is routed to the
#       loopback; otherwise this mix is left out, saying why), and no flood;
#       another peer asks for "/" once a second for N seconds (default 20).
#       Prints "/" answered within 1 s, the slowest, the game's CPU in % of
#       a core, ticks a second and the longest gap, with the load average.
#       Targets: every "/" within 1 s, the flood a few % of a core above
#       idle, >= 45 ticks a second.
#
#   bash scripts/bench.sh http_readers [--seconds N] [--readers N] [--deep N]
#       steady readers of a large answer, more than the server's answer
#       budget holds (bench/http_readers/http_readers.py), this build
#       against the builds 30182ca, acf30fa, cd00845 and a04dac6
#       (scripts/build-rev.sh) in the same run:
#       the game answers "/big" with 20 MB; 20 readers (or N), each from a
#       loopback address of its own, ask at once and read in 4 KB reads at
#       15 KB/s, asking again at once when cut and a second later when
#       refused (503), for N seconds (default 80), on the machine as it is
#       and beside one busy process per core. Prints answers finished whole,
#       cut, refused, under way at the end, the megabytes taken, the game's
#       ticks a second and CPU in % of a core, with the load average;
#       then, on the machine as it is, 10 readers (or N) with 4 MB receive
#       buffers of a 31 MB answer, half at 15 and half at 20 KB/s, those
#       refused asking again every 2 s (a large answer waits all along).
#       Targets: none cut; the budget's worth (6) under way to the end;
#       >= 59 ticks a second and CPU near idle's.
#
#   bash scripts/bench.sh http_stalled [--seconds N] [--buffer KB]   peers
#       that take the start of a large answer and stop reading
#       (bench/http_stalled/http_stalled.py), this build against 30182ca
#       and acf30fa (scripts/build-rev.sh) in the same run: the game
#       answers "/big" with 31 MB; four loopback addresses ask for it,
#       take its first MB at full speed and stop reading (receive buffers
#       of KB, default 256; 4096: the most a program may ask for here),
#       asking again at once whenever their answer ends; a fifth asks every
#       2 s and reads at full speed, a sixth asks for "/" every 2 s; for N
#       seconds (default 170). Prints when the fifth's first whole answer
#       came, its answers whole out of its tries (refused, cut), "/"
#       answered and the slowest, the stalled peers' asks, the game's ticks
#       a second, longest gap and CPU, with the load average. Targets: the
#       first whole answer soon after the four have taken nothing for 90 s
#       (what a reader with a 4 MB receive buffer may go without taking at
#       the minimum rate), most tries whole after it, every "/" answered,
#       >= 59 ticks a second.
#
#   bash scripts/bench.sh memory [SECONDS] [GAME ...]   resident memory of
#       games that make garbage every tick (bench/memory/memory.py), headless,
#       SECONDS each (default 180; 30 for a quick look): hash2000 and hash9000
#       new Hash sprites a tick, lines2000, live300k (300,000 live Hashes in
#       args.state plus 2,000 sprites), target (a render target built every
#       tick). Baseline in the same run: the same game with GC.start at the
#       start of every tick. Prints memory every 10 s and the tick times.
#       Targets: memory at the end within 5 MB of memory at a third of the
#       run and at most 1.5 x the baseline's; 60 ticks a second; p99 tick
#       within 1 ms of the baseline's; no tick over 33 ms after the first
#       second.
#   bash scripts/bench.sh pacing [SECONDS]   game ticks a second of wall time
#       (bench/pacing/pacing.py), headless, SECONDS (default 20) each, this
#       build against the builds af6b711 and cd00845 (through
#       scripts/build-rev.sh) in the same run: an empty game, one 20 ms tick
#       in ten, a 100 ms tick once a second, each quietly and beside one busy
#       process per core; then 2,000 sprites a tick on a display whose every
#       present takes 500 ms longer (ticks and frames a second, peak memory).
#       Targets: 60 ticks a second within 0.5% in every row; the slow
#       display's peak memory within 64 MB of af6b711's.
#       Then the render-target game (6,000 sprites a tick into a target it
#       keeps and shows; eight key presses, each shown as a colour for 20
#       ticks) as the display is, with every present 500 ms slower and with
#       every switch to a render target 40 ms slower: ticks and frames a
#       second, press -> game (ms and game ticks) and press -> screen (ms),
#       presses shown, peak memory. Targets: every press shown, each within
#       8 ticks of the game.
#       `pacing ticks [SECONDS]` or `pacing target` runs one part alone.
#
# QUOVANT_BUILD_DIR=<dir> builds and runs from that folder instead of the
# default preset's build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# One run of a benchmark game: $1 = N, $2 = mode word for the report, $3 =
# the executable, $4 = the game (default bench/sprites), $5 = a variant word
# the game reads from variant.txt. The game prints its simulation figures on
# a "BENCH" line; this samples the process's main thread CPU time and peak
# memory from /proc while it runs.
sprites_run_one() {
  local n=$1 mode=$2 exe=$3 game=${4:-bench/sprites} variant=${5:-}
  local dir
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$dir/"
  cp -r "$game" "$dir/game"
  cp bench/shared/bench_timing.rb bench/shared/bench_window.rb "$dir/game/app/"
  echo "$n" > "$dir/game/count.txt"
  # The atlas run: that many image paths, each with an @200 variant.
  if [ -n "${QUOVANT_BENCH_ATLAS_KEYS:-}" ]; then
    echo "$QUOVANT_BENCH_ATLAS_KEYS" > "$dir/game/atlas_keys.txt"
    mkdir -p "$dir/game/sprites/atlas"
    local names=() i
    for ((i = 0; i < QUOVANT_BENCH_ATLAS_KEYS; i++)); do
      names+=("$dir/game/sprites/atlas/s$i.png" "$dir/game/sprites/atlas/s$i@200.png")
    done
    tee "${names[@]}" < bench/sprites/sprites/square.png > /dev/null
  fi
  if [ "${QUOVANT_BENCH_HD:-}" = 1 ]; then echo "hd=true" >> "$dir/game/metadata/game_metadata.txt"; fi
  [ -z "$variant" ] || echo "$variant" > "$dir/game/variant.txt"
  (cd "$dir" && exec ./quovant game --set log.level spam > out.txt 2>&1) &
  local pid=$!
  # Samples: wall time, main-thread utime+stime (clock ticks), VmHWM (kB).
  while kill -0 "$pid" 2>/dev/null; do
    local stat hwm
    stat=$(cat "/proc/$pid/task/$pid/stat" 2>/dev/null) || break
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || break
    # Fields after the command name, which is in parentheses.
    echo "$(date +%s.%N) $(echo "${stat##*) }" | awk '{ print $12 + $13 }') ${hwm:-0}" >> "$dir/samples.txt"
    sleep 0.1
  done
  wait "$pid" || true
  local line
  line=$(grep -o 'BENCH .*' "$dir/out.txt" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "$mode n=$n: no BENCH line; see $dir/out.txt" >&2
    return 1
  fi
  awk -v line="$line" -v mode="$mode" -v hz="$(getconf CLK_TCK)" '
    BEGIN {
      split(line, parts, " ")
      for (i in parts) { split(parts[i], kv, "="); v[kv[1]] = kv[2] }
    }
    { t[NR] = $1; cpu[NR] = $2; if ($3 > hwm) hwm = $3 }
    END {
      # The samples nearest the start and the end of the measured window.
      for (i = 1; i <= NR; i++) {
        if (s == 0 && t[i] >= v["window_start"]) s = i
        if (t[i] <= v["window_end"]) e = i
      }
      frames = v["render_fps_avg"] * (t[e] - t[s])
      main_ms = (e > s && frames > 0) ? (cpu[e] - cpu[s]) * 1000 / hz / frames : -1
      printf "%-8s %6d %9.2f %9.2f %9.2f %8.2f %8.2f %10.2f %8.1f\n", mode, v["n"], v["sim_ms_avg"],
             v["sim_ms_p95"], v["game_ms_avg"], v["tps"], v["render_fps_avg"], main_ms, hwm / 1024
    }' "$dir/samples.txt"
  rm -rf "$dir"
}

sprites_table() {
  local mode=$1 exe=$2
  shift 2
  for n in "$@"; do
    sprites_run_one "$n" "$mode" "$exe"
  done
}

# Inner entry point for the Xvfb runs (no build, no package check).
if [ "${1:-}" = __sprites-table ]; then
  shift
  sprites_table "$@"
  exit 0
fi

bash scripts/install-deps.sh
build_dir=${QUOVANT_BUILD_DIR:-build}
configure_and_build() {
  if [ -n "${QUOVANT_BUILD_DIR:-}" ]; then
    cmake -S . -B "$build_dir" -G Ninja >/dev/null
    cmake --build "$build_dir" --target "$1"
  else
    cmake --preset default >/dev/null
    cmake --build --preset default --target "$1"
  fi
}

if [ "${1:-}" = devtools ]; then
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$dir/"
  cp -r bench/devtools "$dir/game"
  (cd "$dir" && SDL_VIDEODRIVER=dummy ./quovant game > out.txt 2>&1) || true
  grep -o 'DEVTOOLS .*' "$dir/out.txt" | tr ' ' '\n' || { echo "no DEVTOOLS line; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
  exit 0
fi

# One run of the HTTP game: $1 = mode line for config.txt ("serve <port>
# <s>" or "client <url> <s>"), then an optional load command that starts
# once the game's window opens. Prints the game's BENCH line and the load's
# LOAD line.
http_run_one() {
  local config=$1 exe=$2
  shift 2
  local dir
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$dir/"
  cp -r bench/http "$dir/game"
  cp bench/shared/bench_timing.rb "$dir/game/app/"
  echo "$config" > "$dir/game/config.txt"
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec ./quovant game > out.txt 2>&1) &
  local pid=$!
  for _ in $(seq 1 300); do
    grep -q BENCH_READY "$dir/out.txt" 2>/dev/null && break
    sleep 0.1
  done
  if [ $# -gt 0 ]; then
    "$@"
  fi
  wait "$pid" || true
  grep -o 'BENCH mode.*' "$dir/out.txt" || echo "no BENCH line; see $dir/out.txt"
  rm -rf "$dir"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

if [ "${1:-}" = http ]; then
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  echo "== serving: unloaded baseline, then 200 requests a second"
  port=$(free_port)
  http_run_one "serve $port 12" "$exe"
  port=$(free_port)
  http_run_one "serve $port 12" "$exe" python3 bench/http/load.py normal "$port" 10
  echo "== hostile peers (64 slow heads, malformed requests, 20 timed requests a second)"
  port=$(free_port)
  http_run_one "serve $port 12" "$exe" python3 bench/http/load.py hostile "$port" 10
  echo "== client: idle baseline, then 10 MB + 20 x 100 KB downloads"
  coproc FIXTURE { exec python3 tests/harness/http_fixture.py; }
  read -r fport <&"${FIXTURE[0]}"
  http_run_one "client none 6" "$exe"
  http_run_one "client http://127.0.0.1:$fport 6" "$exe"
  kill "$FIXTURE_PID" 2>/dev/null || true
  exit 0
fi

# A benchmark game that reports on its own: $1 = the game folder under
# bench/, $2 = the word starting its report lines; further arguments are
# shared files copied into its app/. Runs headless once and prints the lines.
run_reporting_game() {
  local game=$1 marker=$2
  shift 2
  configure_and_build quovant
  local exe dir
  exe=$(realpath "$build_dir/quovant")
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$(dirname "$exe")/console-logo.png" "$dir/"
  cp -r "bench/$game" "$dir/game"
  [ $# -eq 0 ] || cp "$@" "$dir/game/app/"
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./quovant game > out.txt 2>&1) || true
  grep -o "$marker .*" "$dir/out.txt" || { echo "no $marker line; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
}

if [ "${1:-}" = quit ]; then
  shift
  configure_and_build quovant
  configure_and_build quovant_held_file
  python3 bench/quit/quit.py "$build_dir/quovant" "$build_dir/tests/libquovant_held_file.so" "$@"
  exit 0
fi

if [ "${1:-}" = long_text ]; then
  shift
  configure_and_build quovant
  python3 bench/long_text/long_text.py "$build_dir/quovant" "$@"
  exit 0
fi

if [ "${1:-}" = http_memory ]; then
  shift
  configure_and_build quovant
  python3 bench/http_memory/http_memory.py "$build_dir/quovant" "$@"
  exit 0
fi

if [ "${1:-}" = compare ]; then
  shift
  against=af6b711
  rounds=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --against) against="$2"; shift 2 ;;
      *) rounds+=("$1"); shift ;;
    esac
  done
  configure_and_build quovant
  python3 bench/compare/compare.py "$build_dir/quovant" "$(bash scripts/build-rev.sh "$against")" "${rounds[@]}"
  exit 0
fi

if [ "${1:-}" = pacing ]; then
  shift
  configure_and_build quovant
  configure_and_build quovant_slow_present
  configure_and_build quovant_input_script
  before_round=$(bash scripts/build-rev.sh af6b711)
  before_frames=$(bash scripts/build-rev.sh cd00845)
  python3 bench/pacing/pacing.py "$build_dir/quovant" "$build_dir/tests/libquovant_slow_present.so" \
    "$build_dir/tests/libquovant_input_script.so" "af6b711=$before_round,cd00845=$before_frames" "$@"
  exit 0
fi

if [ "${1:-}" = http_burst ]; then
  shift
  configure_and_build quovant
  before_last=$(bash scripts/build-rev.sh 30182ca)
  before_now=$(bash scripts/build-rev.sh acf30fa)
  before=$(bash scripts/build-rev.sh cd00845)
  before_round=$(bash scripts/build-rev.sh af6b711)
  python3 bench/http_burst/http_burst.py "$build_dir/quovant" "$before_last" "$before_now" "$before" "$before_round" \
    "$@"
  exit 0
fi

if [ "${1:-}" = http_readers ]; then
  shift
  configure_and_build quovant
  before_last=$(bash scripts/build-rev.sh 30182ca)
  before_now=$(bash scripts/build-rev.sh acf30fa)
  before=$(bash scripts/build-rev.sh cd00845)
  before_round=$(bash scripts/build-rev.sh a04dac6)
  python3 bench/http_readers/http_readers.py "$build_dir/quovant" "$before_last" "$before_now" "$before" \
    "$before_round" "$@"
  exit 0
fi

if [ "${1:-}" = http_stalled ]; then
  shift
  configure_and_build quovant
  before_last=$(bash scripts/build-rev.sh 30182ca)
  before=$(bash scripts/build-rev.sh acf30fa)
  python3 bench/http_stalled/http_stalled.py "$build_dir/quovant" "$before_last" "$before" "$@"
  exit 0
fi

if [ "${1:-}" = http_lockout ]; then
  shift
  configure_and_build quovant
  before_last=$(bash scripts/build-rev.sh 30182ca)
  before_now=$(bash scripts/build-rev.sh acf30fa)
  before=$(bash scripts/build-rev.sh cd00845)
  run=(python3 bench/http_lockout/http_lockout.py "$build_dir/quovant" "$before_last" "$before_now" "$before" "$@")
  # Many IPv6 peers need a prefix routed to the loopback: a network of the
  # run's own, where that takes root.
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo && exec "$@"' sh "${run[@]}"
  else
    "${run[@]}"
  fi
  exit 0
fi

if [ "${1:-}" = memory ]; then
  shift
  configure_and_build quovant
  python3 bench/memory/memory.py "$build_dir/quovant" "$@"
  exit 0
fi

if [ "${1:-}" = notification_alloc ]; then
  run_reporting_game notification_alloc ALLOC
  exit 0
fi

if [ "${1:-}" = console ]; then
  run_reporting_game console CONSOLE bench/shared/bench_timing.rb
  exit 0
fi

if [ "${1:-}" = docs ]; then
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$dir/"
  cp -r "$(dirname "$exe")/docs" "$dir/docs"
  cp -r bench/docs "$dir/game"
  (cd "$dir" && SDL_VIDEODRIVER=dummy ./quovant game > out.txt 2>&1) || true
  echo "Kernel.export_docs! of the whole manual against writing its text alone; target: export < 1000 ms"
  grep -o 'DOCS rounds.*' "$dir/out.txt" || { echo "no DOCS line; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
  exit 0
fi

if [ "${1:-}" = tick_scene ]; then
  shift
  counts=("$@")
  [ ${#counts[@]} -gt 0 ] || counts=(1000 5000 14400)
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  echo "mode          N  sim_ms  sim_p95  game_ms      tps      fps  main_ms/fr  peak_MB"
  export SDL_VIDEODRIVER=dummy
  for n in "${counts[@]}"; do
    sprites_run_one "$n" direct "$exe" bench/tick_scene direct
    sprites_run_one "$n" sld "$exe" bench/tick_scene sld
  done
  exit 0
fi

if [ "${1:-}" = sprites_array ]; then
  n=${2:-2000}
  rounds=${QUOVANT_BENCH_ROUNDS:-3}
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  echo "Array sprites against Hash sprites, $n new a tick, headless, $rounds alternating rounds"
  echo "mode          N  sim_ms  sim_p95  game_ms      tps      fps  main_ms/fr  peak_MB"
  export SDL_VIDEODRIVER=dummy
  rows=$(mktemp /tmp/quovant-bench.XXXXXX)
  for ((r = 0; r < rounds; r++)); do
    sprites_run_one "$n" hash "$exe" bench/sprites_array hash | tee -a "$rows"
    sprites_run_one "$n" array "$exe" bench/sprites_array array | tee -a "$rows"
  done
  # Medians of the rounds' mean simulation ms per tick.
  awk -v load="$(cut -d ' ' -f 1-3 /proc/loadavg)" '
    function median(list, count,   i, j, t) {
      for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
        if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
      return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
    }
    $1 == "hash" { h[++nh] = $3 }
    $1 == "array" { a[++na] = $3 }
    END {
      mh = median(h, nh); ma = median(a, na)
      ratio = mh > 0 ? ma / mh : 0
      printf "hash_ms=%.2f array_ms=%.2f ratio=%.2f target<=1.50 %s (medians of %d rounds; load average %s)\n",
             mh, ma, ratio, ratio <= 1.5 ? "met" : "NOT MET", nh, load
    }' "$rows"
  rm -f "$rows"
  exit 0
fi

if [ "${1:-}" = sprites ]; then
  shift
  counts=("$@")
  [ ${#counts[@]} -gt 0 ] || counts=(1000 10000 50000)
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  echo "mode          N  sim_ms  sim_p95  game_ms      tps      fps  main_ms/fr  peak_MB"
  (export SDL_VIDEODRIVER=dummy; sprites_table headless "$exe" "${counts[@]}")
  env -u SDL_VIDEODRIVER xvfb-run -a -s "-screen 0 1280x720x24" \
    bash scripts/bench.sh __sprites-table xvfb "$exe" "${counts[@]}"
  exit 0
fi

# A fresh folder holding the built executable, its font and bench/<name>
# copied as "game"; prints the folder.
bench_game_dir() {
  local dir
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$build_dir/quovant" "$build_dir/font.ttf" "$dir/"
  cp -r "bench/$1" "$dir/game"
  echo "$dir"
}

if [ "${1:-}" = geometry ]; then
  configure_and_build quovant
  dir=$(bench_game_dir geometry)
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 ./quovant game > out.txt 2>&1) || true
  grep -o 'BENCH .*' "$dir/out.txt" || { echo "no BENCH lines; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
  exit 0
fi

if [ "${1:-}" = recording ]; then
  configure_and_build quovant
  n=${2:-100000}
  dir=$(bench_game_dir recording)
  echo "$n" > "$dir/game/count.txt"
  # One tick's inputs, ids ascending and descending (the replay sorts them);
  # a tick the replay does not reach while the game holds.
  awk -v n="$n" 'BEGIN { print "replay_version 2.0\nstopped_at 200000\nseed 1"
    for (i = 1; i <= n; i++) printf "[:key_down_raw, %d, 0, 2, %d, 100000]\n", 97 + i % 26, i }' > "$dir/game/tick_ascending.txt"
  awk -v n="$n" 'BEGIN { print "replay_version 2.0\nstopped_at 200000\nseed 1"
    for (i = n; i >= 1; i--) printf "[:key_down_raw, %d, 0, 2, %d, 100000]\n", 97 + i % 26, i }' > "$dir/game/tick_descending.txt"
  declare -A rss peak
  for mode in idle record replay tick_ascending tick_descending; do
    echo "$mode" > "$dir/game/mode.txt"
    rm -f "$dir/game/hold.txt"
    (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec ./quovant game > "out_$mode.txt" 2>&1) &
    pid=$!
    while [ ! -e "$dir/game/hold.txt" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
    sleep 0.5
    rss[$mode]=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    peak[$mode]=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    wait "$pid" || true
    grep -o 'BENCH .*' "$dir/out_$mode.txt" || { echo "no BENCH line; see $dir/out_$mode.txt" >&2; exit 1; }
  done
  for mode in record replay; do
    echo "memory mode=$mode rss_kb=${rss[$mode]} idle_rss_kb=${rss[idle]} bytes_per_input=$(( (rss[$mode] - rss[idle]) * 1024 / n ))"
  done
  for mode in tick_ascending tick_descending; do
    echo "memory mode=$mode peak_kb=${peak[$mode]} idle_peak_kb=${peak[idle]} peak_above_idle_mb=$(( (peak[$mode] - peak[idle]) / 1024 ))"
  done
  # Loading: this build and the build before, on the same files.
  before=$(bash scripts/build-rev.sh af6b711)
  dir_before=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$before" "$(dirname "$before")/font.ttf" "$dir_before/"
  cp -r bench/recording "$dir_before/game"
  echo "load" > "$dir/game/mode.txt"
  echo "load" > "$dir_before/game/mode.txt"
  echo "loading N inputs on separate ticks (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "build    inputs  start_replay_s  s_per_million  peak_above_idle_mb"
  declare -A load_s
  sizes=${QUOVANT_BENCH_LOAD_SIZES:-500000 1000000 2000000}
  for size in $sizes; do
    awk -v n="$size" 'BEGIN { print "replay_version 2.0\nstopped_at 900000000\nseed 1"
      for (i = 1; i <= n; i++) printf "[:key_down_raw, %d, 0, 2, %d, %d]\n", 97 + i % 26, i, i }' > "$dir/game/load.txt"
    cp "$dir/game/load.txt" "$dir_before/game/load.txt"
    for build in now before; do
      run_dir=$dir
      [ "$build" = before ] && run_dir=$dir_before
      echo "$size" > "$run_dir/game/count.txt"
      rm -f "$run_dir/game/hold.txt"
      (cd "$run_dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec ./quovant game > out_load.txt 2>&1) &
      pid=$!
      while [ ! -e "$run_dir/game/hold.txt" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
      hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      wait "$pid" || true
      line=$(grep -o 'BENCH mode=load .*' "$run_dir/out_load.txt") || { echo "no BENCH line; see $run_dir/out_load.txt" >&2; exit 1; }
      s=$(echo "$line" | sed 's/.*start_replay_s=\([0-9.]*\).*/\1/')
      load_s[$build,$size]=$s
      awk -v b="$build" -v n="$size" -v s="$s" -v hwm="$hwm" -v idle="${peak[idle]}" \
        'BEGIN { printf "%-7s %8d  %14.3f  %13.3f  %18d\n", b, n, s, s * 1000000 / n, (hwm - idle) / 1024 }'
    done
  done
  first=${sizes%% *}
  last=${sizes##* }
  for build in now before; do
    awk -v b="$build" -v a="${load_s[$build,$first]}" -v z="${load_s[$build,$last]}" -v f="$first" -v l="$last" \
      'BEGIN { printf "growth build=%s %d/%d inputs: time x%.2f (linear: x%.2f)\n", b, l, f, z / a, l / f }'
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$dir" "$dir_before"
  exit 0
fi

if [ "${1:-}" = save_load ]; then
  configure_and_build quovant
  dir=$(bench_game_dir save_load)
  echo "${2:-10}" > "$dir/game/size_mb.txt"
  (cd "$dir" && SDL_VIDEODRIVER=dummy ./quovant game > out.txt 2>&1) || true
  grep -o 'BENCH .*' "$dir/out.txt" || { echo "no BENCH line; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
  exit 0
fi

if [ "${1:-}" = atlas ]; then
  configure_and_build quovant
  exe=$(realpath "$build_dir/quovant")
  dir=$(bench_game_dir atlas_scan)
  # 2000 images: 20 folders of 5 sub-folders of 20, every other one with @200.
  files=()
  for ((a = 0; a < 20; a++)); do
    for ((b = 0; b < 5; b++)); do
      mkdir -p "$dir/game/sprites/d$a/e$b"
      for ((c = 0; c < 20; c++)); do
        files+=("$dir/game/sprites/d$a/e$b/img$c.png")
        if [ $((c % 2)) = 0 ]; then files+=("$dir/game/sprites/d$a/e$b/img$c@200.png"); fi
      done
    done
  done
  tee "${files[@]}" < bench/sprites/sprites/square.png > /dev/null
  (cd "$dir" && SDL_VIDEODRIVER=dummy ./quovant game --set log.level spam > out.txt 2>&1) || true
  echo "texture atlas scan (${#files[@]} files), target: start-up build <= 250 ms"
  grep -o 'Texture atlas: .*' "$dir/out.txt" | head -n 1 | sed 's/^/  start-up: /'
  grep -o 'ATLAS_BENCH .*' "$dir/out.txt" | sed 's/^/  /' || echo "  no ATLAS_BENCH line; see $dir/out.txt"
  rm -rf "$dir"
  echo "9000 sprites over a 1000-key atlas, headless; target: hd on within 10% of hd off"
  echo "mode          N  sim_ms  sim_p95  game_ms      tps      fps  main_ms/fr  peak_MB"
  export SDL_VIDEODRIVER=dummy QUOVANT_BENCH_ATLAS_KEYS=1000
  for round in 1 2 3; do
    QUOVANT_BENCH_HD=0 sprites_run_one 9000 hd-off "$exe"
    QUOVANT_BENCH_HD=1 sprites_run_one 9000 hd-on "$exe"
  done
  exit 0
fi

if [ "${1:-}" = floor ]; then
  shift
  configure_and_build quovant
  configure_and_build bare_sdl
  command -v love >/dev/null || { echo "Installing love (the Love2D baseline)"; apt-get install -y -qq love >/dev/null || true; }
  env -u SDL_VIDEODRIVER xvfb-run -a -s "-screen 0 1280x720x24" \
    python3 bench/floor/floor.py "$build_dir/quovant" "$build_dir/bench/bare_sdl" "$@"
  exit 0
fi

if [ "${1:-}" = parse ]; then
  shift
  configure_and_build quovant_parse_bench
  "./$build_dir/bench/quovant_parse_bench" "$@"
  exit 0
fi

if [ "${1:-}" = audio ] && [ "${2:-}" = seek ]; then
  configure_and_build quovant
  python3 scripts/bench_audio.py seek "$build_dir/quovant"
  exit 0
fi

if [ "${1:-}" = audio ] && { [ "${2:-}" = first ] || [ "${2:-}" = refused ] || [ "${2:-}" = costly ] ||
  [ "${2:-}" = together ]; }; then
  configure_and_build quovant
  python3 scripts/bench_audio.py "$2" "$build_dir/quovant"
  exit 0
fi

if [ "${1:-}" = audio ] && [ "${2:-}" = heard ]; then
  configure_and_build quovant
  python3 scripts/bench_audio.py heard "$build_dir/quovant"
  python3 scripts/bench_audio.py heard "$build_dir/quovant" busy
  exit 0
fi

if [ "${1:-}" = audio ]; then
  configure_and_build quovant
  configure_and_build quovant_audio_bare
  python3 scripts/bench_audio.py mix "$build_dir/quovant" "$build_dir/bench/quovant_audio_bare"
  python3 scripts/bench_audio.py memory "$build_dir/quovant"
  python3 scripts/bench_audio.py start "$build_dir/quovant"
  python3 scripts/bench_audio.py heard "$build_dir/quovant"
  python3 scripts/bench_audio.py heard "$build_dir/quovant" busy
  python3 scripts/bench_audio.py seek "$build_dir/quovant"
  python3 scripts/bench_audio.py first "$build_dir/quovant"
  python3 scripts/bench_audio.py refused "$build_dir/quovant"
  python3 scripts/bench_audio.py costly "$build_dir/quovant"
  python3 scripts/bench_audio.py together "$build_dir/quovant"
  exit 0
fi

if [ "${1:-}" = renderstream ]; then
  shift
  configure_and_build quovant
  python3 scripts/bench_audio.py renderstream "$build_dir/quovant" "$@"
  exit 0
fi

configure_and_build quovant_bench
"./$build_dir/bench/quovant_bench" "$@"
