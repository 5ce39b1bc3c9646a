#!/bin/sh
# The partitioned path taken by the program itself, as memory runs short,
# for a program run through a launcher (Wine, qemu-user). The large-input
# cases of the suite hold the program to an address space limit, which
# binds only a program run without a launcher, so they skip there. Here
# the program is shown 96 MB of physical memory instead, through a
# /proc/meminfo of its own bound in a mount namespace (which needs root),
# and must write this machine's build's reports and statistics, take
# scratch files and leave none. A Windows program names its scratch files
# .pairsift-*.tmp; a Linux one makes them without a name (O_TMPFILE), so
# they show only among the open files of its process.
# Usage: scripts/check-partitioned-path.sh LABEL LINUX_PROGRAM WORK_DIR COMMAND...
#   LABEL: what the verdict line begins with. COMMAND: the launcher and the
#   program under test. WORK_DIR must not exist; it is removed afterwards.
# Says "LABEL: passed", "LABEL: FAILED" or "LABEL: skipped (...)"; exit
# status 1 when failed, else 0.
set -eu

label=$1
linux=$2
work=$3
shift 3

if [ "$(id -u)" -ne 0 ] || ! unshare -m sh -c 'mount --bind /proc/version /proc/meminfo' 2>/dev/null; then
    echo "$label: skipped (needs root and a mount namespace of its own)"
    exit 0
fi

mkdir "$work"
trap 'rm -rf "$work"' EXIT
sed -e 's/^\(MemTotal\|MemFree\|MemAvailable\):.*/\1: 98304 kB/' \
    -e 's/^\(Buffers\|Cached\|SwapTotal\|SwapFree\):.*/\1: 0 kB/' /proc/meminfo >"$work/meminfo"
# Numbered lines in mixed case, every fifth ending in CR LF; every
# third of big.txt's is in other.txt too.
awk 'BEGIN { for (i = 0; i < 3500000; i++) printf "Line %d%s\n", i, i % 5 ? "" : "\r" }' >"$work/big.txt"
awk 'BEGIN { for (i = 0; i < 600000; i++) printf "LINE %d%s\n", 3 * i, i % 5 ? "" : "\r" }' >"$work/other.txt"
scratch_seen() { # scratch_seen PID
    ls -A "$work/tested" | grep -q '^\.pairsift-.*\.tmp$' ||
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q " -> $work/tested/#[0-9]* (deleted)\$"
}

failed=0
for pair in "big.txt other.txt" "other.txt big.txt"; do
    rm -rf "$work/linux" "$work/tested"
    mkdir "$work/linux" "$work/tested"
    for dir in linux tested; do ln "$work/big.txt" "$work/other.txt" "$work/$dir/"; done
    # shellcheck disable=SC2086
    (cd "$work/linux" && "$linux" $pair >"$work/linux.out")
    # shellcheck disable=SC2086
    (cd "$work/tested" && exec unshare -m sh -c 'mount --bind "$1" /proc/meminfo && shift && exec "$@"' \
        sh "$work/meminfo" "$@" $pair >"$work/tested.out") &
    run=$!
    scratch=no
    while kill -0 "$run" 2>/dev/null; do
        if [ "$scratch" = no ] && scratch_seen "$run"; then scratch=yes; fi
    done
    status=0
    wait "$run" || status=$?
    [ "$status" -eq 0 ] || { echo "partitioned path, $pair: status $status"; failed=1; }
    [ "$scratch" = yes ] || { echo "partitioned path, $pair: no scratch file seen; the run kept to memory"; failed=1; }
    cmp "$work/linux.out" "$work/tested.out" || failed=1
    for report in unique1 unique2 common; do
        cmp "$work/linux/$report" "$work/tested/$report" || failed=1
    done
    left=$(cd "$work/tested" && LC_ALL=C ls -A | tr '\n' ' ')
    [ "$left" = "big.txt common other.txt unique1 unique2 " ] ||
        { echo "partitioned path, $pair: left behind: $left"; failed=1; }
done
if [ "$failed" -eq 0 ]; then echo "$label: passed"; else echo "$label: FAILED"; fi
exit "$failed"
