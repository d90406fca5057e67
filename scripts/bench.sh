#!/usr/bin/env bash
# Builds and runs the benchmarks (speed targets live here, never in tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quovant_bench
./build/bench/quovant_bench "$@"
