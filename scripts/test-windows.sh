#!/bin/sh
# Runs the end-to-end suite against a Windows build of pairsift under Wine,
# in a throw-away prefix that is started once and removed afterwards.
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR [EXE [ARCH]]]
#   ARCH is win32 (the 32-bit program, under the 32-bit loader in a 32-bit
#   prefix) or win64 (the 64-bit program, under wine64 in a 64-bit prefix).
#   Defaults: build, build-win32/pairsift.exe, win32.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
exe=${2:-"$root/build-win32/pairsift.exe"}
arch=${3:-win32}
[ -f "$exe" ] || { echo "test-windows: $exe is missing; run make windows" >&2; exit 1; }

# The tests run the program from scratch directories.
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

# Debian keeps the loaders and the server in /usr/lib/wine, off the PATH:
# wine is the 32-bit loader (wine32), wine64 the 64-bit one.
case $arch in
win32) loader=wine ;;
win64) loader=wine64 ;;
*) echo "test-windows: ARCH must be win32 or win64, not '$arch'" >&2; exit 1 ;;
esac
if [ -x /usr/lib/wine/$loader ]; then
    wine=/usr/lib/wine/$loader
    wineserver=/usr/lib/wine/wineserver
else
    wine=$(command -v $loader) || { echo "test-windows: $loader is missing" >&2; exit 1; }
    wineserver=$(command -v wineserver) || { echo "test-windows: wineserver is missing" >&2; exit 1; }
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pairsift-wine-$arch.XXXXXX")
# The tests pass UTF-8 names; Wine reads them through the locale.
export WINEPREFIX WINEARCH=$arch WINEDEBUG=-all LC_ALL=C.UTF-8
# No Mono or Gecko installers, no windows: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY || true

cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The first start of a prefix takes seconds; do it once, then keep one
# server for every case instead of starting it per run.
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1

echo "test-windows: $exe under $wine ($arch prefix)"
status=0
# The suite's second pass runs the test build held to the partitioned path,
# built beside the program.
partitioned="$(dirname "$exe")/pairsift_partitioned.exe"
PAIRSIFT_PROGRAM="$exe" PAIRSIFT_PARTITIONED_PROGRAM="$partitioned" PAIRSIFT_LAUNCHER="$wine" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L end_to_end || status=$?

# The partitioned path taken by the program itself, as memory runs short.
# The large-input cases hold the program to an address space limit, which
# works only on a program run without a launcher, so under Wine they are
# skipped. Here the program is shown 96 MB of physical memory instead,
# through a /proc/meminfo of its own bound in a mount namespace (which needs
# root), and must write the Linux build's reports and statistics, take its
# scratch files (.pairsift-*.tmp, marked to be deleted) and leave none.
partitioned_path() {
    work=$WINEPREFIX/partitioned
    mkdir "$work"
    sed -e 's/^\(MemTotal\|MemFree\|MemAvailable\):.*/\1: 98304 kB/' \
        -e 's/^\(Buffers\|Cached\|SwapTotal\|SwapFree\):.*/\1: 0 kB/' /proc/meminfo >"$work/meminfo"
    # Numbered lines in mixed case, every fifth ending in CR LF; every
    # third of big.txt's is in other.txt too.
    awk 'BEGIN { for (i = 0; i < 3500000; i++) printf "Line %d%s\n", i, i % 5 ? "" : "\r" }' >"$work/big.txt"
    awk 'BEGIN { for (i = 0; i < 600000; i++) printf "LINE %d%s\n", 3 * i, i % 5 ? "" : "\r" }' >"$work/other.txt"
    failed=0
    for pair in "big.txt other.txt" "other.txt big.txt"; do
        rm -rf "$work/linux" "$work/windows"
        mkdir "$work/linux" "$work/windows"
        for dir in linux windows; do ln "$work/big.txt" "$work/other.txt" "$work/$dir/"; done
        # shellcheck disable=SC2086
        (cd "$work/linux" && "$build/pairsift" $pair >"$work/linux.out")
        # shellcheck disable=SC2086
        (cd "$work/windows" && exec unshare -m sh -c 'mount --bind "$1" /proc/meminfo && shift && exec "$@"' \
            sh "$work/meminfo" "$wine" "$exe" $pair >"$work/windows.out") &
        run=$!
        scratch=no
        while kill -0 "$run" 2>/dev/null; do
            if [ "$scratch" = no ] && ls -A "$work/windows" | grep -q '^\.pairsift-.*\.tmp$'; then scratch=yes; fi
        done
        wait "$run" || { echo "partitioned path, $pair: status $?"; failed=1; }
        [ "$scratch" = yes ] || { echo "partitioned path, $pair: no scratch file seen; the run kept to memory"; failed=1; }
        cmp "$work/linux.out" "$work/windows.out" || failed=1
        for report in unique1 unique2 common; do
            cmp "$work/linux/$report" "$work/windows/$report" || failed=1
        done
        left=$(cd "$work/windows" && LC_ALL=C ls -A | tr '\n' ' ')
        [ "$left" = "big.txt common other.txt unique1 unique2 " ] ||
            { echo "partitioned path, $pair: left behind: $left"; failed=1; }
    done
    rm -rf "$work"
    return "$failed"
}
if [ "$(id -u)" -eq 0 ] && unshare -m sh -c 'mount --bind /proc/version /proc/meminfo' 2>/dev/null; then
    if partitioned_path; then
        echo "test-windows: partitioned path under Wine: passed"
    else
        echo "test-windows: partitioned path under Wine: FAILED"
        status=1
    fi
else
    echo "test-windows: partitioned path under Wine: skipped (needs root and a mount namespace of its own)"
fi
exit "$status"
