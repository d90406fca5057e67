#!/usr/bin/env bash
# Builds the libFuzzer harnesses with Debian's clang and runs them.
#   bash scripts/fuzz.sh [font|image|all] [seconds per harness, default 60]
# The font harness is seeded with DejaVu Sans, the image harness with the
# small files in tests/fuzz/image_seeds. New inputs collect in
# build-fuzz/corpus/<name>; a crash leaves its input as
# build-fuzz/crash-<name>-* and ends the script with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"
seconds="${2:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${QUOVANT_JOBS:-4}" >/dev/null
run() {
    local name="$1" seeds="$2"
    local corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    echo "fuzzing $name for ${seconds}s"
    # The first run leaves libFuzzer's own leak check on; the engine frees
    # what it loads, so a leak report is a finding too.
    "build-fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$name-" "$corpus" "$seeds" 2>&1 |
        grep -E "^(Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|INFO: -max_total_time)" || true
    return "${PIPESTATUS[0]}"
}
status=0
if [ "$which" = font ] || [ "$which" = all ]; then
    mkdir -p build-fuzz/seeds/font
    cp -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf build-fuzz/seeds/font/
    run font build-fuzz/seeds/font || status=1
fi
if [ "$which" = image ] || [ "$which" = all ]; then
    run image tests/fuzz/image_seeds || status=1
fi
exit "$status"
