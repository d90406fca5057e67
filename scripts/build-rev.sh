#!/usr/bin/env bash
# Builds the executable as it was at an earlier revision, for benchmarks that
# measure "the build before" a change in the same run as the current one.
#
#   bash scripts/build-rev.sh REV     prints the path of that build's quovant
#
# REV is anything git names (a commit, a tag, HEAD~3). Each revision is
# built once, from a detached checkout of its own, into
# build-rev/<full hash>/ (font.ttf beside the executable, as in build/);
# later calls reuse it. Needs the repository's history (not a shallow clone).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rev="${1:?usage: build-rev.sh REV}"
sha=$(git rev-parse --verify "${rev}^{commit}")
out="$root/build-rev/$sha"
exe="$out/build/quovant"
if [ -x "$exe" ] && [ -f "$out/build/font.ttf" ]; then
  echo "$exe"
  exit 0
fi
mkdir -p "$root/build-rev"
# A private checkout: the work tree here may hold changes of its own.
src="$out/src"
rm -rf "$src"
mkdir -p "$out"
git archive "$sha" | tar -x -C "$out" --one-top-level=src
{
  cmake -S "$src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$out/build" --target quovant
} >"$out/build.log" 2>&1 || {
  echo "build-rev.sh: building $rev ($sha) failed; see $out/build.log" >&2
  exit 1
}
echo "$exe"
