#!/usr/bin/env bash
# Builds the libFuzzer harnesses with Debian's clang and runs them.
#   bash scripts/fuzz.sh [font|image|audio|all] [seconds per harness, default 60]
# The font harness is seeded with DejaVu Sans, the image harness with the
# small files in tests/fuzz/image_seeds, the audio harness (WAV, Ogg Vorbis,
# MP3) with the project's own sounds. New inputs collect in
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
    # libFuzzer's leak check stays on: the loaders free what they make, so a
    # leak is a finding too.
    local log="build-fuzz/$name.log" status=0
    # QUOVANT_FUZZ_SEED makes a run repeatable (CI passes one).
    local seed_flag=()
    [ -z "${QUOVANT_FUZZ_SEED:-}" ] || seed_flag=(-seed="$QUOVANT_FUZZ_SEED")
    # QUOVANT_FUZZ_RUNS caps the number of inputs as well, so a faster
    # machine does not go further than a run that was checked.
    [ -z "${QUOVANT_FUZZ_RUNS:-}" ] || seed_flag+=(-runs="$QUOVANT_FUZZ_RUNS")
    "build-fuzz/tests/fuzz/${name}_fuzz" "${seed_flag[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$name-" "$corpus" "$seeds" > "$log" 2>&1 ||
        status=$?
    grep -E "^(Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" "$log" || true
    [ "$status" -eq 0 ] || echo "fuzzing $name failed (exit $status); see $log"
    return "$status"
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
if [ "$which" = audio ] || [ "$which" = all ]; then
    mkdir -p build-fuzz/seeds/audio
    cp -f tests/fixtures/audio_play/sounds/* mygame/sounds/*.wav build-fuzz/seeds/audio/
    run audio build-fuzz/seeds/audio || status=1
fi
exit "$status"
