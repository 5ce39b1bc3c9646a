#!/usr/bin/env bash
# Installs what the MS-DOS build and its tests need: the 32-bit headers for
# g++ -m16 (gcc-N-multilib, g++-N-multilib), DOSBox to run PAIRSIFT.EXE, mtools
# for the small floppy images of the full-disk cases, Bochs (with its BIOS
# images) for the flat-mode check, and python3 for the test runner. Runs as root, non-interactively; installs only what is missing.
set -euo pipefail

missing=()
# The versioned multilib packages, not gcc-multilib and g++-multilib: those
# conflict with Debian's cross compilers (scripts/install-cross-tools.sh),
# and all they add is a /usr/include/asm link that -m16 never reads.
gcc_version=$(g++ -dumpversion 2>/dev/null || echo 12)
[ -f /usr/include/x86_64-linux-gnu/gnu/stubs-32.h ] || missing+=("gcc-$gcc_version-multilib")
[ -d "/usr/include/x86_64-linux-gnu/c++/$gcc_version/32" ] || missing+=("g++-$gcc_version-multilib")
command -v dosbox >/dev/null 2>&1 || missing+=(dosbox)
command -v mformat >/dev/null 2>&1 || missing+=(mtools)
command -v bochs >/dev/null 2>&1 || missing+=(bochs)
[ -f /usr/share/bochs/BIOS-bochs-latest ] || missing+=(bochsbios)
[ -f /usr/share/vgabios/vgabios.bin ] || missing+=(vgabios)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-dos-tools: must run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
