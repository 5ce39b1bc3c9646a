#!/bin/sh
# Installs what the Windows builds and their tests need: the MinGW-w64
# cross compilers for 32-bit (i686) and 64-bit (x86-64) Windows, and
# Debian's 32-bit and 64-bit Wine. Runs as root, non-interactively; does
# nothing when all are already present.
set -eu

have_compiler32() { command -v i686-w64-mingw32-g++ >/dev/null 2>&1; }
have_compiler64() { command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; }
# The 32-bit loader (wine32); a 64-bit-only Wine cannot start the i686 program.
have_wine32() { [ -x /usr/lib/wine/wine ]; }
# The 64-bit loader (wine64), for the x86-64 program.
have_wine64() { [ -x /usr/lib/wine/wine64 ]; }
have_all() { have_compiler32 && have_compiler64 && have_wine32 && have_wine64; }

if have_all; then
    echo "install-windows-tools: cross compilers and wine (32- and 64-bit) already present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-windows-tools: must run as root" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=""
if ! have_wine32 || ! have_wine64; then
    # wine32 is an i386 package; the loaders land in /usr/lib/wine/, and
    # wine adds the wine command to the PATH.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    packages="$packages wine wine32:i386 wine64"
fi
have_compiler32 || packages="$packages g++-mingw-w64-i686-posix"
have_compiler64 || packages="$packages g++-mingw-w64-x86-64-posix"

apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $packages

have_compiler32 || { echo "install-windows-tools: i686-w64-mingw32-g++ missing" >&2; exit 1; }
have_compiler64 || { echo "install-windows-tools: x86_64-w64-mingw32-g++ missing" >&2; exit 1; }
have_wine32 || { echo "install-windows-tools: 32-bit wine loader missing" >&2; exit 1; }
have_wine64 || { echo "install-windows-tools: 64-bit wine loader missing" >&2; exit 1; }
echo "install-windows-tools: done"
