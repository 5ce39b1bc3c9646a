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

# The partitioned path taken by the program itself, as memory runs short
# (the large-input cases skip under Wine): against the Linux build's reports.
sh "$root/scripts/check-partitioned-path.sh" "test-windows: partitioned path under Wine" \
    "$build/pairsift" "$WINEPREFIX/partitioned" "$wine" "$exe" || status=1
exit "$status"
