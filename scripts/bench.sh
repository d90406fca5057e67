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
#   bash scripts/bench.sh http                the HTTP benchmark (bench/http): the
#       web console serving 20 loopback clients at 200 requests a second
#       (no keep-alive, "/" and an unknown path) for 10 s while the game
#       moves 1,000 sprites, against the same game unloaded; then 64
#       slow-header peers and malformed requests; then the game downloading
#       10 MB and 20 x 100 KB from a loopback server, against it idle.
#       Targets: every request answered, p99 <= 100 ms, >= 59.5 ticks a
#       second, at most 1 ms more per tick than unloaded.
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

configure_and_build quovant_bench
"./$build_dir/bench/quovant_bench" "$@"
