#!/usr/bin/env bash
# Speed of this work tree against an earlier revision, measured in one run on
# this machine, with the ratios printed:
#   1. one product on icosphere models (81920 and 327680 triangles; p 12 and
#      18, nout 17): the first product and the later ones, on one thread and
#      on every core;
#   2. the bundled example, end to end with the default thread count, on the
#      quiet machine and beside as many busy processes as there are cores;
#   3. a 327680-triangle sphere with mixed conditions (p 12, nout 17, tol 1e-6,
#      maxl 50, ireuse 1) solved end to end on every core: wall time and peak
#      resident memory.
#
#   bench/speed.sh [--ref REV] [--runs N] [--only product|busy|big] [--big-ref]
#
# REV (default: the last revision before the product was planned) is built in
# a scratch folder by bench/build_revision.sh, with this tree's
# bench/product_bench.cpp, so that both builds are timed by the same code.
# Each figure is the median of N runs (default 3), the two builds taking
# turns.  --big-ref runs the reference on the big model too (minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ref_rev=5e1d357
runs=3
only=""
big_ref=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref_rev=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --big-ref) big_ref=1; shift ;;
    *) echo "usage: bench/speed.sh [--ref REV] [--runs N] [--only product|busy|big] [--big-ref]" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
scratch=${TMPDIR:-/tmp}/tarnwick-speed
mkdir -p "$scratch"
"$root/scripts/setup" python3 >/dev/null

echo "Building the reference ($ref_rev) and this tree ..."
"$root/bench/build_revision.sh" "$ref_rev" "$scratch/ref" >/dev/null
cp "$root/bench/product_bench.cpp" "$scratch/ref/src/bench/product_bench.cpp"
cmake --build "$scratch/ref/build" -j "$cores" --target product_bench >/dev/null
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j "$cores" --target product_bench tarnwick >/dev/null
ref_exe=$scratch/ref/build/tarnwick
new_exe=$root/build-bench/tarnwick
ref_bench=$scratch/ref/build/bench/product_bench
new_bench=$root/build-bench/bench/product_bench

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
load() { cut -d' ' -f1 /proc/loadavg; }
echo "Machine: $cores cores, $(git -C "$root" rev-parse --short HEAD) against $ref_rev, load $(load) at the start"
echo

# --- 1. products -----------------------------------------------------------
if [ -z "$only" ] || [ "$only" = product ]; then
  printf "%-28s %8s | %9s %9s %7s | %9s %9s %7s\n" "product (median of $runs)" threads "first ref" "first new" ratio \
    "later ref" "later new" ratio
  for pn in "12 17" "18 17"; do
    set -- $pn
    for level in 6 7; do
      for t in 1 "$cores"; do
        : >"$scratch/ref.times"; : >"$scratch/new.times"
        for _ in $(seq "$runs"); do
          OMP_NUM_THREADS=$t "$ref_bench" --terse --p "$1" --nout "$2" "$level" >>"$scratch/ref.times"
          OMP_NUM_THREADS=$t "$new_bench" --terse --p "$1" --nout "$2" "$level" >>"$scratch/new.times"
        done
        n=$(head -1 "$scratch/new.times" | cut -d' ' -f1)
        fr=$(cut -d' ' -f2 "$scratch/ref.times" | median); fn=$(cut -d' ' -f2 "$scratch/new.times" | median)
        lr=$(cut -d' ' -f3 "$scratch/ref.times" | median); ln=$(cut -d' ' -f3 "$scratch/new.times" | median)
        printf "%-28s %8s | %9.3f %9.3f %6.2fx | %9.3f %9.3f %6.2fx\n" "$n triangles, p $1 nout $2" "$t" "$fr" "$fn" \
          "$(ratio "$fr" "$fn")" "$lr" "$ln" "$(ratio "$lr" "$ln")"
      done
    done
  done
  echo "(load $(load))"
  echo
fi

# Wall seconds of one whole run of EXE in a copy of the model folder $1.
wall() {
  local model=$1 exe=$2 dir
  dir=$(mktemp -d "$scratch/run.XXXXXX")
  cp "$model"/input.fmm "$model"/input.dat "$dir"/
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "$exe" >/dev/null 2>&1)
  t1=$(date +%s.%N)
  rm -rf "$dir"
  awk -v a="$t1" -v b="$t0" 'BEGIN {print a - b}'
}

# --- 2. the bundled example on a quiet and on a busy machine -------------------
if [ -z "$only" ] || [ "$only" = busy ]; then
  example=$root/examples/sphere
  quiet() {
    : >"$scratch/ref.wall"; : >"$scratch/new.wall"
    for _ in $(seq $((runs + 2))); do
      wall "$example" "$ref_exe" >>"$scratch/ref.wall"
      wall "$example" "$new_exe" >>"$scratch/new.wall"
    done
    echo "$(median <"$scratch/ref.wall") $(median <"$scratch/new.wall")"
  }
  read -r qref qnew <<<"$(quiet)"
  busy=()
  for _ in $(seq "$cores"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
  sleep 1
  read -r bref bnew <<<"$(quiet)"
  kill "${busy[@]}" 2>/dev/null || true
  trap - EXIT
  printf "%-40s | %9s %9s %7s\n" "bundled example, wall (s), all threads" ref new ratio
  printf "%-40s | %9.2f %9.2f %6.2fx\n" "quiet machine" "$qref" "$qnew" "$(ratio "$qref" "$qnew")"
  printf "%-40s | %9.2f %9.2f %6.2fx\n" "beside $cores busy processes" "$bref" "$bnew" "$(ratio "$bref" "$bnew")"
  printf "%-40s | %8.1fx %8.1fx\n" "busy / quiet" "$(ratio "$bref" "$qref")" "$(ratio "$bnew" "$qnew")"
  echo
fi

# --- 3. a large model end to end ---------------------------------------------
if [ -z "$only" ] || [ "$only" = big ]; then
  big=$scratch/sphere327680
  if [ ! -f "$big/input.dat" ]; then
    "$root/bench/make_model.py" "$big" --shape sphere --level 7 --bc mixed --p 12 --nout 17 --tol 1.0e-6 --maxl 50 \
      --ireuse 1 --mkryl 50
  fi
  measure() {
    local exe=$1 dir
    dir=$(mktemp -d "$scratch/run.XXXXXX")
    cp "$big"/input.fmm "$big"/input.dat "$dir"/
    (cd "$dir" && env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT python3 -c '
import resource, subprocess, sys, time
t = time.time()
r = subprocess.run([sys.argv[1]], stdout=subprocess.DEVNULL)
w = time.time() - t
print("%.1f %.0f %d" % (w, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024, r.returncode))
' "$exe")
    rm -rf "$dir"
  }
  printf "%-40s | %9s %12s\n" "327680 triangles mixed, end to end" "wall (s)" "peak (MB)"
  read -r w m rc <<<"$(measure "$new_exe")"
  printf "%-40s | %9s %12s   exit %s\n" "this tree" "$w" "$m" "$rc"
  if [ $big_ref -eq 1 ]; then
    read -r w m rc <<<"$(measure "$ref_exe")"
    printf "%-40s | %9s %12s   exit %s\n" "reference" "$w" "$m" "$rc"
  fi
  echo "(load $(load))"
fi
