#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the sample game and the tests need
# (xvfb, xdotool and xclip: tests type and paste into the real executable on an X server;
# clang: the libFuzzer harnesses; chromium, its driver and selenium: a test
# drives the web console).
# Quiet and quick when everything is already there.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libmruby-dev mruby libphysfs-dev
  libstb-dev liblodepng-dev libcjson-dev
  libopenal-dev libmpg123-dev libvorbis-dev libexpat1-dev libcurl4-openssl-dev
  fonts-dejavu-core googletest libgtest-dev
  xvfb xauth xdotool xclip python3 curl libbenchmark-dev
  clang
  sox vorbis-tools
  openssl chromium chromium-driver python3-selenium
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
