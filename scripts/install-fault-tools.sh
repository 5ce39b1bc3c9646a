#!/usr/bin/env bash
# Installs what the robustness suites need beyond the normal build: clang
# and libFuzzer's runtime for `make fuzz`, valgrind for `make test-valgrind`,
# llvm-symbolizer for readable sanitizer stacks, mkfs.vfat (dosfstools) for
# the reports written on a FAT file system. The sanitizer suite itself
# uses g++ and its own runtimes. Runs as root, non-interactively; installs
# only what is missing.
set -euo pipefail

missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
[ -n "$(find /usr/lib/llvm-14/lib/clang -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null)" ] \
  || missing+=(libclang-rt-14-dev)
command -v llvm-symbolizer >/dev/null 2>&1 || missing+=(llvm)
command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
PATH="$PATH:/usr/sbin:/sbin" command -v mkfs.vfat >/dev/null 2>&1 || missing+=(dosfstools)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
