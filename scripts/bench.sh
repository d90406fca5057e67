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
#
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
#
#   bash scripts/bench.sh recording [N]      the recording game
#       (bench/recording): N inputs (default 100000) recorded, saved and
#       replayed. Prints stop_recording's time against writing the same text
#       twice, start_replay's time against reading and splitting the file,
#       and the memory kept per input (resident size against an idle run).
#       Targets: stop and start each under 1 s, under 250 bytes per input.
#
# QUOVANT_BUILD_DIR=<dir> builds and runs from that folder instead of the
# default preset's build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# One run of the sprites game: $1 = N, $2 = mode word for the report. The
# game prints its simulation figures on a "BENCH" line; this samples the
# process's main thread CPU time and peak memory from /proc while it runs.
sprites_run_one() {
  local n=$1 mode=$2 exe=$3
  local dir
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$exe" "$(dirname "$exe")/font.ttf" "$dir/"
  cp -r bench/sprites "$dir/game"
  echo "$n" > "$dir/game/count.txt"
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

if [ "${1:-}" = recording ]; then
  configure_and_build quovant
  n=${2:-100000}
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$build_dir/quovant" "$build_dir/font.ttf" "$dir/"
  cp -r bench/recording "$dir/game"
  echo "$n" > "$dir/game/count.txt"
  declare -A rss
  for mode in idle record replay; do
    echo "$mode" > "$dir/game/mode.txt"
    rm -f "$dir/game/hold.txt"
    (cd "$dir" && SDL_VIDEODRIVER=dummy exec ./quovant game > "out_$mode.txt" 2>&1) &
    pid=$!
    while [ ! -e "$dir/game/hold.txt" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
    sleep 0.5
    rss[$mode]=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    wait "$pid" || true
    grep -o 'BENCH .*' "$dir/out_$mode.txt" || { echo "no BENCH line; see $dir/out_$mode.txt" >&2; exit 1; }
  done
  for mode in record replay; do
    echo "memory mode=$mode rss_kb=${rss[$mode]} idle_rss_kb=${rss[idle]} bytes_per_input=$(( (rss[$mode] - rss[idle]) * 1024 / n ))"
  done
  rm -rf "$dir"
  exit 0
fi

if [ "${1:-}" = save_load ]; then
  configure_and_build quovant
  dir=$(mktemp -d /tmp/quovant-bench.XXXXXX)
  cp "$build_dir/quovant" "$build_dir/font.ttf" "$dir/"
  cp -r bench/save_load "$dir/game"
  echo "${2:-10}" > "$dir/game/size_mb.txt"
  (cd "$dir" && SDL_VIDEODRIVER=dummy ./quovant game > out.txt 2>&1) || true
  grep -o 'BENCH .*' "$dir/out.txt" || { echo "no BENCH line; see $dir/out.txt" >&2; exit 1; }
  rm -rf "$dir"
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

configure_and_build quovant_bench
"./$build_dir/bench/quovant_bench" "$@"
