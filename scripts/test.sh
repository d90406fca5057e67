#!/usr/bin/env bash
# Installs what is needed, builds Quovant and its tests, and runs every test.
# QUOVANT_PRESET=debug runs them on the AddressSanitizer/UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${QUOVANT_PRESET:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
jobs=$(nproc)
ctest --preset "$preset" -j "$jobs"
# A short run of each fuzz harness (font, image, audio) from a fixed seed, so a run
# here goes the way it went before; scripts/fuzz.sh runs them longer.
QUOVANT_JOBS="$jobs" QUOVANT_FUZZ_SEED="${QUOVANT_FUZZ_SEED:-1}" QUOVANT_FUZZ_RUNS="${QUOVANT_FUZZ_RUNS:-5000}" bash scripts/fuzz.sh all "${QUOVANT_FUZZ_SECONDS:-20}"
