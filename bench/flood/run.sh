#!/usr/bin/env bash
# Hash flooding row: file1 and file2 each of N distinct lines that all
# collide under the line hash with its key at 0 (no line of one file
# matches the other, so every look-up runs to the end of its probe chain).
# Times the real program (per-run key) and the same program with the key
# fixed at 0. Usage: run.sh FLOOD_BUILD_DIR PROGRAM
set -euo pipefail
build=$1
keyed=$(realpath "$2")
gen=$(realpath "$build/flood_gen")
unkeyed=$(realpath "$build/pairsift_unkeyed")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best wall time of RUNS runs, in seconds; the run must succeed.
seconds() {
  local runs=$1 program=$2 best=""
  for _ in $(seq "$runs"); do
    local start end status=0
    start=$(date +%s%N)
    "$program" a.txt b.txt >/dev/null || status=$?
    end=$(date +%s%N)
    if [ "$status" -ne 0 ]; then
      echo "$program exited with $status" >&2
      exit 1
    fi
    best=$(awk -v t="$(( end - start ))" -v b="$best" 'BEGIN { t /= 1e9; print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}

inputs() {
  "$gen" "$1" "$2" file1 a.txt >/dev/null
  "$gen" "$1" "$2" file2 b.txt
}

echo "== per-run key (the program as shipped)"
printf '%-10s %-10s %10s %12s\n' lines kind seconds "x previous"
previous=""
for n in 250000 500000 1000000; do
  inputs colliding "$n" | sed 's/^/   /'
  t=$(seconds 3 "$keyed")
  ratio=$([ -n "$previous" ] && awk -v a="$t" -v b="$previous" 'BEGIN { printf "%.2f", a / b }' || echo -)
  printf '%-10s %-10s %10.3f %12s\n' "$n" colliding "$t" "$ratio"
  previous=$t
done
keyed_flood=$t
inputs ordinary 1000000 | sed 's/^/   /'
keyed_ordinary=$(seconds 3 "$keyed")
printf '%-10s %-10s %10.3f\n' 1000000 ordinary "$keyed_ordinary"

echo "== key fixed at 0 (what an attacker who knows the key gets)"
printf '%-10s %-10s %10s %12s\n' lines kind seconds "x previous"
previous=""
for n in 2000 4000 8000 16000; do
  inputs colliding "$n" | sed 's/^/   /'
  t=$(seconds 1 "$unkeyed")
  ratio=$([ -n "$previous" ] && awk -v a="$t" -v b="$previous" 'BEGIN { printf "%.2f", a / b }' || echo -)
  printf '%-10s %-10s %10.3f %12s\n' "$n" colliding "$t" "$ratio"
  previous=$t
done
inputs ordinary 16000 | sed 's/^/   /'
printf '%-10s %-10s %10.3f\n' 16000 ordinary "$(seconds 3 "$unkeyed")"

awk -v k="$keyed_flood" -v o="$keyed_ordinary" -v u="$t" 'BEGIN {
  estimate = u * (1000000 / 16000) ^ 2
  printf "== 1,000,000 colliding lines: %.3f s with the per-run key (%.2f x ordinary lines);\n", k, k / o
  printf "   with the key at 0 the time grows with the square of the lines: about %.0f s (%.1f h) by the 16,000-line figure\n", estimate, estimate / 3600
}'
