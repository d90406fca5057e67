#!/usr/bin/env bash
# Runs the test suite beside one busy process per core, the way a developer's
# machine runs it while other builds go on: a test that passes only on an
# idle machine fails here.
#   bash scripts/test-under-load.sh [ctest arguments...]
# QUOVANT_LOAD_RUNS runs the suite that many times in a row (default 1),
# stopping at the first failing run; QUOVANT_PRESET=debug uses the
# AddressSanitizer build. Build (and install the packages) first with
# scripts/test.sh; this script builds what changed, then loads the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${QUOVANT_PRESET:-default}"
runs="${QUOVANT_LOAD_RUNS:-1}"
cores=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

# Each busy process ends by itself after this many seconds (a bound should
# this script be killed with SIGKILL); the script ends them sooner.
bound=$((runs * 3600))
busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$cores"); do
    timeout "$bound" sh -c 'while :; do :; done' &
    busy+=("$!")
done
echo "started $cores busy processes"
for run in $(seq "$runs"); do
    echo "suite run $run of $runs beside $cores busy processes ($(cut -d' ' -f1-3 /proc/loadavg))"
    ctest --preset "$preset" -j "$cores" "$@"
done
