#!/bin/sh
# The 32-bit Windows program under Wine on a pair of 3 GB files, far past
# what its address space can hold, beside the Linux build on the same pair:
# both go through partitions, and the reports must be the same bytes.
# Usage: bench/win32_large.sh LINUX_PROGRAM EXE DATA_DIR
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
data=$3
lines=64000000 # about 3 GB a file

mkdir -p "$data"
data=$(cd "$data" && pwd)
generator="$data/gen_input"
[ -x "$generator" ] || c++ -O2 -std=c++20 "$root/bench/gen_input.cpp" -o "$generator"
pair="$data/inputs/words-$lines"
if [ ! -f "$pair/stamp" ]; then
    mkdir -p "$pair"
    "$generator" words "$lines" "$pair/file1.txt" "$pair/file2.txt"
    touch "$pair/stamp"
fi

if [ -x /usr/lib/wine/wine ]; then
    wine=/usr/lib/wine/wine
    wineserver=/usr/lib/wine/wineserver
else
    wine=$(command -v wine)
    wineserver=$(command -v wineserver)
fi
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pairsift-wine.XXXXXX")
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY || true
work="$data/work/win32-large"
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1

rm -rf "$work"
mkdir -p "$work/linux" "$work/win32"
seconds() { date +%s.%N; }
start=$(seconds)
# The Linux build would hold the pair in memory; a limit keeps it to the
# partitions as well, and the shared machine's memory to others.
(cd "$work/linux" && prlimit --as=$((2 << 30)) "$linux" "$pair/file1.txt" "$pair/file2.txt" >stdout)
middle=$(seconds)
(cd "$work/win32" && "$wine" "$exe" "$pair/file1.txt" "$pair/file2.txt" >stdout)
end=$(seconds)
same=yes
for report in unique1 unique2 common; do
    cmp -s "$work/linux/$report" "$work/win32/$report" || same=no
done
left=$(ls "$work/win32" | grep -v -x -e unique1 -e unique2 -e common -e stdout || true)
size=$(($(stat -c %s "$pair/file1.txt") + $(stat -c %s "$pair/file2.txt")))
awk -v a="$start" -v b="$middle" -v c="$end" -v size="$size" -v same="$same" -v left="${left:-none}" 'BEGIN {
    printf "pair of %d lines a file, %.0f MB of input\n", '"$lines"', size / 1e6
    printf "Linux build (under a 2 GiB address space limit): %.1f s\n", b - a
    printf "Win32 build under Wine: %.1f s (%.2fx the Linux build'"'"'s time)\n", c - b, (c - b) / (b - a)
    printf "reports byte-identical: %s; scratch files left: %s\n", same, left
}'
