#!/bin/sh
# Runs the end-to-end cases against PAIRSIFT.EXE in one DOSBox session and
# compares every report, the standard output and the status with the Linux
# build of the MS-DOS profile. Set PAIRSIFT_KEEP_DOS_RUN=1 to keep the
# scratch directory (its c/ is drive C: of the session).
# Usage: scripts/test-dos.sh [LINUX_MSDOS_PROGRAM [PAIRSIFT.EXE [V86-PAIRSIFT.EXE]]]
#   (defaults: build-msdos/pairsift, build-dos/PAIRSIFT.EXE and
#   build-dos/v86/PAIRSIFT.EXE, the build that acts as under EMM386)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-"$root/build-msdos/pairsift"}
exe=${2:-"$root/build-dos/PAIRSIFT.EXE"}
v86_exe=${3:-"$(dirname "$exe")/v86/PAIRSIFT.EXE"}
[ -x "$linux" ] || { echo "test-dos: $linux is missing; run make build-msdos" >&2; exit 1; }
[ -f "$exe" ] || { echo "test-dos: $exe is missing; run make dos" >&2; exit 1; }
[ -f "$v86_exe" ] || { echo "test-dos: $v86_exe is missing; run make -f dos/build.mk dos-v86" >&2; exit 1; }
for tool in dosbox mformat python3; do
    command -v "$tool" >/dev/null 2>&1 \
        || { echo "test-dos: $tool is missing; run scripts/install-dos-tools.sh" >&2; exit 1; }
done
exec python3 "$root/dos/test_dos.py" "$linux" "$exe" "$v86_exe"
