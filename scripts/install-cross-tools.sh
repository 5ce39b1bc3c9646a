#!/usr/bin/env bash
# Installs what the Linux release programs for other processors and their
# tests need: Debian's cross compilers for aarch64 (shipped) and s390x (the
# big-endian build that is only tested), with their static C and C++
# libraries, and qemu-user to run both programs on this machine. Runs as
# root, non-interactively; installs only what is missing.
set -euo pipefail

missing=()
# The cross g++ packages bring binutils and the static libc and libstdc++
# (libc6-dev-*-cross, libstdc++-*-dev-*-cross) with them.
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=(g++-aarch64-linux-gnu)
command -v s390x-linux-gnu-g++ >/dev/null 2>&1 || missing+=(g++-s390x-linux-gnu)
if ! command -v qemu-aarch64 >/dev/null 2>&1 || ! command -v qemu-s390x >/dev/null 2>&1; then
  missing+=(qemu-user)
fi
# readelf and file for check-package's look at the tarballs' programs.
command -v readelf >/dev/null 2>&1 || missing+=(binutils)
command -v file >/dev/null 2>&1 || missing+=(file)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-cross-tools: must run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Other builds on the machine may be installing too: wait for their lock.
  apt-get update -o DPkg::Lock::Timeout=600
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
