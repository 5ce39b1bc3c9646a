#!/bin/sh
# Installs what building and checking the packages needs: CMake and a C++
# compiler, dpkg-shlibdeps (dpkg-dev) and file for the .deb's dependencies,
# groff and man-db for the man page, and the MinGW-w64 cross compiler for
# the Windows zip. Runs as root, non-interactively; does nothing when all
# of it is present.
set -eu

packages=""
need() { # need COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 || packages="$packages $2"
}
need cmake cmake
need make make
need g++ g++
need dpkg-shlibdeps dpkg-dev
need file file
need groff groff-base
need man man-db
need i686-w64-mingw32-g++ g++-mingw-w64-i686-posix

if [ -z "$packages" ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-package-tools: missing:$packages; run this script as root to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $packages
