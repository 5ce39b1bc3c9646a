#!/bin/sh
# Builds the release twice from the last commit, each time in a fresh clone
# of this repository under its own path in /tmp, with a different umask,
# time zone and locale, and compares every artifact of the two dist/
# folders byte for byte. Uncommitted changes take no part: commit first.
# Prints each artifact as "same" or "DIFFERS"; fails when any differs or
# is missing from either build. Runs as root where tools are missing (make
# release installs them). KEEP_REPRODUCIBLE_TREES=1 keeps the two trees.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse HEAD)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "check-reproducible: note: uncommitted changes are not built; this checks $commit"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pairsift-reproducible.XXXXXX")
cleanup() {
    if [ "${KEEP_REPRODUCIBLE_TREES:-0}" = 1 ]; then
        echo "check-reproducible: trees kept in $scratch"
    else
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT

# build NAME UMASK TZ LOCALE: make release in a clone at $scratch/NAME; the
# two names differ in length, so that a leaked path also shifts the bytes.
build() {
    tree=$scratch/$1
    git clone --quiet --no-hardlinks "$root" "$tree"
    git -C "$tree" checkout --quiet --detach "$commit"
    echo "check-reproducible: building $commit in $tree (umask $2, TZ=$3, LC_ALL=$4)"
    if ! (cd "$tree" && umask "$2" && env -u SOURCE_DATE_EPOCH TZ="$3" LC_ALL="$4" \
        make --no-print-directory release JOBS="$jobs" >"$scratch/$1.log" 2>&1); then
        tail -n 40 "$scratch/$1.log"
        echo "check-reproducible: make release failed in $tree (log: $scratch/$1.log)" >&2
        KEEP_REPRODUCIBLE_TREES=1
        exit 1
    fi
}
build first 022 UTC C.UTF-8
build second-build-tree 027 America/Los_Angeles C

first=$scratch/first/dist
second=$scratch/second-build-tree/dist
names=$( (cd "$first" && ls -A; cd "$second" && ls -A) | LC_ALL=C sort -u)
differ=0
for name in $names; do
    if [ ! -f "$first/$name" ] || [ ! -f "$second/$name" ]; then
        echo "MISSING: $name (in one build only)"
        differ=$((differ + 1))
    elif cmp -s "$first/$name" "$second/$name"; then
        echo "same: $name $(sha256sum <"$first/$name" | cut -c1-16)"
    else
        echo "DIFFERS: $name"
        differ=$((differ + 1))
    fi
done
count=$(echo "$names" | wc -w)
if [ "$differ" -ne 0 ]; then
    KEEP_REPRODUCIBLE_TREES=1
    echo "check-reproducible: $differ of $count artifacts differ between the two builds of $commit" >&2
    exit 1
fi
echo "check-reproducible: all $count artifacts of $commit are byte-identical in both builds"
