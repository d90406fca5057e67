#!/usr/bin/env bash
# Installs what is needed, builds Quovant and runs the sample game in mygame/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
cd build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a ./quovant "$@"
fi
exec ./quovant "$@"
