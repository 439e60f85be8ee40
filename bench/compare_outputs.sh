#!/usr/bin/env bash
# Runs two builds of the program on the same generated models and compares
# what they write: "output.dat" and "output.plt" byte for byte, the console
# and "output.log" with the time values masked, and the exit status.
#   bench/compare_outputs.sh REF_EXE NEW_EXE [THREADS ...]   (default threads: 1 8)
# Models: the bundled sphere; ellipsoids cut into slabs (3:1:1), a grid
# (1:1:0.2) and octants with the hypersingular equation (alpha = beta = 1);
# a mixed exterior problem on a box; p 18 with nout 26; no coefficient
# store.  Prints one line per model and thread count; exit 1 on any
# difference.
set -uo pipefail
ref=$(realpath "${1:?usage: compare_outputs.sh REF_EXE NEW_EXE [THREADS ...]}")
new=$(realpath "${2:?usage: compare_outputs.sh REF_EXE NEW_EXE [THREADS ...]}")
shift 2
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 8)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tarnwick-compare.XXXXXX)
mk="$root/bench/make_model.py"
mkdir -p "$work/models/example" && cp "$root/examples/sphere/input.fmm" "$root/examples/sphere/input.dat" "$work/models/example/"
"$mk" "$work/models/slabs" --shape ellipsoid --level 4 --axes 3 1 1 --bc mixed --maxl 40 --p 12
"$mk" "$work/models/grid" --shape ellipsoid --level 4 --axes 1 1 0.2 --bc mixed --maxl 30 --p 10
"$mk" "$work/models/octants-hyper" --shape sphere --level 4 --bc mixed --alpha 1 --beta 1 --maxl 40 --p 12
"$mk" "$work/models/box-exterior" --shape box --box 1 0.8 0.6 12 --bc mixed --flip --maxl 30 --p 8 --nout 8
"$mk" "$work/models/sphere-p18-nout26" --shape sphere --level 3 --bc neumann --maxl 20 --p 18 --nout 26 --tol 1e-9
"$mk" "$work/models/no-store" --shape sphere --level 3 --bc mixed --maxl 20 --p 6 --nout 8 --ireuse 0
mask() { sed -E 's/(CPU for computing[^=]*=).*/\1 T/; s/(time used[^=]*=).*/\1 T/' "$1"; }
status=0
for model in "$work"/models/*; do
  name=$(basename "$model")
  for t in "${threads[@]}"; do
    for side in ref new; do
      out="$work/run/$name-$t-$side"
      mkdir -p "$out" && cp "$model"/input.* "$out/"
      exe=$ref; [ $side = new ] && exe=$new
      (cd "$out" && OMP_NUM_THREADS=$t "$exe" >console.txt 2>stderr.txt; echo $? > rc.txt)
    done
    a="$work/run/$name-$t-ref" b="$work/run/$name-$t-new"
    diffs=()
    for f in output.dat output.plt rc.txt stderr.txt; do
      cmp -s "$a/$f" "$b/$f" || diffs+=("$f")
    done
    for f in console.txt output.log; do
      cmp -s <(mask "$a/$f") <(mask "$b/$f") || diffs+=("$f")
    done
    if [ ${#diffs[@]} -eq 0 ]; then
      echo "same      $name (threads $t)"
    else
      echo "DIFFERENT $name (threads $t): ${diffs[*]}   (runs in $work/run)"
      status=1
    fi
  done
done
[ $status -eq 0 ] && rm -rf "$work"
exit $status
