#!/bin/sh
# Runs the end-to-end suite against build-win32/pairsift.exe under Wine, in
# a throw-away prefix that is started once and removed afterwards.
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR [EXE]]
#   (defaults: build and build-win32/pairsift.exe)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
exe=${2:-"$root/build-win32/pairsift.exe"}
[ -f "$exe" ] || { echo "test-windows: $exe is missing; run make windows" >&2; exit 1; }

# The tests run the program from scratch directories.
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

# Debian keeps the loader and the server in /usr/lib/wine, off the PATH.
if [ -x /usr/lib/wine/wine ]; then
    wine=/usr/lib/wine/wine
    wineserver=/usr/lib/wine/wineserver
else
    wine=$(command -v wine) || { echo "test-windows: wine is missing" >&2; exit 1; }
    wineserver=$(command -v wineserver) || { echo "test-windows: wineserver is missing" >&2; exit 1; }
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pairsift-wine.XXXXXX")
# The tests pass UTF-8 names; Wine reads them through the locale.
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8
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

# The suite's second pass runs the test build held to the partitioned path,
# built beside the program.
partitioned="$(dirname "$exe")/pairsift_partitioned.exe"
PAIRSIFT_PROGRAM="$exe" PAIRSIFT_PARTITIONED_PROGRAM="$partitioned" PAIRSIFT_LAUNCHER="$wine" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L end_to_end
