#!/usr/bin/env bash
# Builds the program at a git revision in a scratch folder, for comparing
# outputs and timings against the current work tree.
#   bench/build_revision.sh REV DIR    -> DIR/build/tarnwick (and DIR/build/bench/*)
# The revision's sources are exported with `git archive` (no work tree, no
# checkout of this one is touched); an existing DIR/build is rebuilt in place.
set -euo pipefail
rev=${1:?usage: bench/build_revision.sh REV DIR}
dir=${2:?usage: bench/build_revision.sh REV DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir/src"
sha=$(git -C "$root" rev-parse "$rev^{commit}")
if [ "$(cat "$dir/src/.revision" 2>/dev/null || true)" != "$sha" ]; then
  rm -rf "$dir/src" && mkdir -p "$dir/src"
  git -C "$root" archive "$sha" | tar -x -C "$dir/src"
  echo "$sha" > "$dir/src/.revision"
fi
bench=OFF
[ -d "$dir/src/bench" ] && [ -f "$dir/src/bench/CMakeLists.txt" ] && bench=ON
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=$bench >/dev/null
cmake --build "$dir/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
echo "$dir/build/tarnwick"
