#!/bin/sh
# Packs a directory into a .tar.gz or a .zip that comes out byte for byte
# the same from every build of one commit: entries sorted by name, every
# time set to SOURCE_DATE_EPOCH, owner and group 0, modes 755 or 644
# whatever the umask, and no build-machine fields (gzip -n; zip -X keeps
# no Unix owner or extra times, TZ=UTC fixes its local-time stamps).
# Usage: scripts/pack-archive.sh ARCHIVE DIR [top]
#   ARCHIVE ends in .tar.gz or .zip; with "top" DIR itself is the archive's
#   one top-level folder, without it DIR's contents lie at the top.
set -eu

archive=$1
dir=$2
layout=${3:-flat}
[ -d "$dir" ] || { echo "pack-archive: no directory $dir" >&2; exit 1; }
case ${SOURCE_DATE_EPOCH:-} in
'' | *[!0-9]*)
    echo "pack-archive: SOURCE_DATE_EPOCH must be set to the last commit's time (git log -1 --format=%ct)" >&2
    exit 1
    ;;
esac

out=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
if [ "$layout" = top ]; then
    base=$(cd "$(dirname "$dir")" && pwd)
    top=$(basename "$dir")
else
    base=$(cd "$dir" && pwd)
    top=.
fi

find "$dir" -type d -exec chmod 755 {} +
find "$dir" -type f -perm /111 -exec chmod 755 {} +
find "$dir" -type f ! -perm /111 -exec chmod 644 {} +
find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

rm -f "$out"
cd "$base"
case $out in
*.tar.gz)
    # ustar: every tar reads it (busybox's too), and it carries no atime.
    tar --format=ustar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        -cf - "$top" | gzip -9 -n >"$out"
    ;;
*.zip)
    # Files only: the folders come with the names, as the earlier zips had it.
    find "$top" -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 -@ "$out"
    ;;
*)
    echo "pack-archive: $archive is neither .tar.gz nor .zip" >&2
    exit 1
    ;;
esac
