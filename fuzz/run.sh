#!/usr/bin/env bash
# Runs one fuzz target with WORKERS processes for SECONDS, each worker's
# output in WORK_DIR/fuzz-N.log (libFuzzer's -jobs), and prints how many
# inputs the workers ran and the rate a worker; a worker that failed has
# its log printed. Further arguments go to libFuzzer: corpus directories
# first, the one new inputs are written to leading. It runs in WORK_DIR,
# so paths in the arguments must be absolute.
#   run.sh TARGET SECONDS WORKERS WORK_DIR [libFuzzer arguments...]
set -uo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 TARGET SECONDS WORKERS WORK_DIR [libFuzzer arguments...]" >&2
  exit 2
fi
target=$(realpath "$1") seconds=$2 workers=$3 work_dir=$4
shift 4
name=$(basename "$target")
# libFuzzer takes -max_total_time=0 as no limit.
if [ "$seconds" -lt 1 ]; then
  echo "$name: no time left of FUZZ_SECONDS, not run"
  exit 0
fi

# Old logs would be counted with the new ones.
mkdir -p "$work_dir"
rm -f "$work_dir"/fuzz-*.log
echo "$name: $workers worker(s) for $seconds s, logs in $work_dir"
# The workers' logs are named relative to the current directory.
(cd "$work_dir" && "$target" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" "$@" >driver.log 2>&1)
status=$?

awk -v name="$name" '
  /^stat::number_of_executed_units/ { runs += $2; workers++ }
  /^stat::average_exec_per_sec/ { rate += $2 }
  END {
    if (workers == 0) { print name ": no worker finished"; exit }
    printf "%s: %d worker(s), %d executions, %.0f exec/s a worker\n", name, workers, runs, rate / workers
  }' "$work_dir"/fuzz-*.log
# libFuzzer's driver log holds the log of each worker that failed.
if [ $status -ne 0 ]; then
  cat "$work_dir/driver.log"
  exit 1
fi
