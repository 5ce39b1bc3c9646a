#!/bin/sh
# Installs what the Windows build and its tests need: the MinGW-w64 cross
# compiler for 32-bit Windows and Debian's 32-bit Wine. Runs as root,
# non-interactively; does nothing when both are already present.
set -eu

have_compiler() { command -v i686-w64-mingw32-g++ >/dev/null 2>&1; }
# The 32-bit loader; a 64-bit-only Wine cannot start the i686 program.
have_wine() { [ -x /usr/lib/wine/wine ]; }

if have_compiler && have_wine; then
    echo "install-windows-tools: cross compiler and wine already present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-windows-tools: must run as root" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=""
if ! have_wine; then
    # wine32 is an i386 package; the loader lands in /usr/lib/wine/, and
    # wine adds the wine command to the PATH.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    packages="$packages wine wine32:i386"
fi
if ! have_compiler; then
    packages="$packages g++-mingw-w64-i686-posix"
fi

apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $packages

have_compiler || { echo "install-windows-tools: i686-w64-mingw32-g++ missing" >&2; exit 1; }
have_wine || { echo "install-windows-tools: wine loader missing" >&2; exit 1; }
echo "install-windows-tools: done"
