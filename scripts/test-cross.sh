#!/bin/sh
# Runs the end-to-end suite, both passes, and the fault cases of this
# machine's test build against a Linux program built for another processor,
# under qemu-user; then the partitioned path the program takes itself as
# memory runs short, against this machine's build.
# Usage: scripts/test-cross.sh HOST_BUILD_DIR CROSS_BUILD_DIR ARCH
#   ARCH: aarch64 or s390x; CROSS_BUILD_DIR holds pairsift and its test
#   builds pairsift_partitioned, pairsift_short_wait and
#   pairsift_partitioned_short_wait built for it (make test-cross-ARCH).
#
# qemu-user counts as native (PAIRSIFT_LAUNCHER_IS_NATIVE=1): it runs the
# program in this process on this machine's kernel, passing its system
# calls through, so FIFOs, /dev/stdin, /dev/full, links, file size limits
# and signals (sent to qemu, handed to the program) are the real ones.
# Address space limits are not: RLIMIT_AS binds qemu with its translator
# and its reservation of the guest's address space, not the program alone
# (under 4 GiB qemu-aarch64 cannot even map the program), so those cases
# skip as under any launcher; the meminfo check below covers the path they
# lead to.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?host build directory}
cross=${2:?cross build directory}
arch=${3:?aarch64 or s390x}

case $arch in
aarch64) machine=AArch64 ;;
s390x) machine="IBM S/390" ;;
*) echo "test-cross: ARCH must be aarch64 or s390x, not '$arch'" >&2; exit 1 ;;
esac
qemu=$(command -v "qemu-$arch") || { echo "test-cross: qemu-$arch is missing (scripts/install-cross-tools.sh)" >&2; exit 1; }
program=$cross/pairsift
partitioned=$cross/pairsift_partitioned
# The test builds that wait only a moment for another run's lock.
short_wait=$cross/pairsift_short_wait
partitioned_short_wait=$cross/pairsift_partitioned_short_wait
for binary in "$program" "$partitioned" "$short_wait" "$partitioned_short_wait"; do
    [ -f "$binary" ] || { echo "test-cross: $binary is missing; run make test-cross-$arch" >&2; exit 1; }
    # A host program here would pass every case and prove nothing.
    LC_ALL=C readelf -h "$binary" | grep -q "Machine: *$machine" ||
        { echo "test-cross: $binary is not an $arch program" >&2; exit 1; }
done

# Cases that cannot hold under qemu, with why; faults of the emulator, each
# shown by a plain program of a few lines as well, not of pairsift.
# - A run tells a live run's leftovers from a killed one's by the process
#   id and its start time in /proc/ID/stat. qemu answers a program's read
#   of its own stat with a start time of its own reckoning, a few ticks
#   after the kernel's, which every other process reads: a run under qemu
#   can take the others for killed runs whose id was given out again and
#   clear their files, so runs at once in one directory fail now and then
#   (this machine's own program does too, under qemu-x86_64).
excluded='PairsiftConcurrent\.'
echo "test-cross: skipped under qemu: the PairsiftConcurrent cases, both passes (qemu's own start time in /proc/self/stat)"
if [ "$arch" = s390x ]; then
    # - qemu-s390x (7.2) hands a SIGBUS handler a si_addr with its two 32-bit
    #   halves swapped, so the handler cannot tell the cut mapping's page
    #   and the program dies of the signal.
    #   The same kills the in-memory runs whose file2 is cut while mapped.
    excluded="$excluded|Faults\.InputTruncatedWhileRead\$"
    excluded="$excluded|^PairsiftUnsteadyInput\.File2Changed(AfterItWasOpened|WhileFile1IsRead)\$"
    echo "test-cross: skipped under qemu-s390x: Faults.InputTruncatedWhileRead and, in memory," \
        "PairsiftUnsteadyInput.File2ChangedAfterItWasOpened and .File2ChangedWhileFile1IsRead" \
        "(qemu hands the SIGBUS handler a wrong si_addr)"
fi

echo "test-cross: $program under $qemu"
status=0
PAIRSIFT_PROGRAM="$program" PAIRSIFT_PARTITIONED_PROGRAM="$partitioned" \
    PAIRSIFT_SHORT_WAIT_PROGRAM="$short_wait" PAIRSIFT_PARTITIONED_SHORT_WAIT_PROGRAM="$partitioned_short_wait" \
    PAIRSIFT_LAUNCHER="$qemu" PAIRSIFT_LAUNCHER_IS_NATIVE=1 \
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" -L 'end_to_end|faults' \
    -E "$excluded" || status=$?

work=$(mktemp -d "${TMPDIR:-/tmp}/pairsift-cross-$arch.XXXXXX")
trap 'rm -rf "$work"' EXIT
sh "$root/scripts/check-partitioned-path.sh" "test-cross: partitioned path under qemu-$arch" \
    "$build/pairsift" "$work/partitioned" "$qemu" "$program" || status=1
exit "$status"
