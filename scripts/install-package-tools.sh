#!/bin/sh
# Installs what building and checking the packages needs, by group:
#   deb  CMake, make, g++, dpkg-shlibdeps (dpkg-dev) and file for the .deb
#   zip  CMake, make, zip and the MinGW-w64 cross compilers (32- and 64-bit)
#        for the Windows zip
#   man  groff and man-db to lint and read the man page
# With no group, all of them. Runs as root, non-interactively; does nothing
# when everything is present.
set -eu

packages=""
need() { # need COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 || packages="$packages $2"
}

[ $# -gt 0 ] || set -- deb zip man
for group in "$@"; do
    case $group in
    deb)
        need cmake cmake
        need make make
        need g++ g++
        need dpkg-shlibdeps dpkg-dev
        need file file
        ;;
    zip)
        need cmake cmake
        need make make
        need i686-w64-mingw32-g++ g++-mingw-w64-i686-posix
        need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64-posix
        need zip zip
        ;;
    man)
        need groff groff-base
        need man man-db
        ;;
    *)
        echo "install-package-tools: unknown group '$group' (deb, zip or man)" >&2
        exit 2
        ;;
    esac
done

[ -n "$packages" ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "install-package-tools: missing:$packages; run this script as root to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $packages
