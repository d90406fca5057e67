#!/usr/bin/env bash
# Installs what is needed, builds the executable and the files beside it
# (not the tests: scripts/test.sh builds those) and runs the repository's
# own mygame/, so that saving mygame/app/main.rb reloads it in the running
# game. Switches after the command go to the executable.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset sample
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$root/build/quovant" "$root/mygame" "$@"
fi
exec "$root/build/quovant" "$root/mygame" "$@"
