#!/bin/sh
# Builds the flat-mode check into a boot floppy and runs it under Bochs,
# which enforces segment limits as a real 386 does. Passes when every
# expected line arrives on port E9h.
# Usage: dos/bochs/run.sh BUILD_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dos=$(dirname "$here")
mkdir -p "$1"
out=$(cd "$1" && pwd)
command -v bochs >/dev/null 2>&1 || { echo "flat-mode check: bochs is missing" >&2; exit 1; }

flags="-m16 -march=i386 -mregparm=3 -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
  -fno-stack-protector -fno-asynchronous-unwind-tables -nostdlib -mstringop-strategy=libcall \
  -Wall -Wextra -Wa,--fatal-warnings -I$dos"
g++ -m16 -march=i386 -Wa,--fatal-warnings -c "$here/boot.S" -o "$out/boot.o"
g++ -m16 -march=i386 -Wa,--fatal-warnings -c "$here/start.S" -o "$out/start.o"
# shellcheck disable=SC2086
g++ $flags -c "$here/flat_check.cpp" -o "$out/flat_check.o"
# shellcheck disable=SC2086
g++ $flags -c "$dos/flat_mode.cpp" -o "$out/flat_mode.o"
ld -m elf_i386 -T "$here/boot.ld" --no-warn-rwx-segments -o "$out/boot.elf" "$out/boot.o"
ld -m elf_i386 -T "$here/check.ld" --no-warn-rwx-segments -o "$out/check.elf" \
  "$out/start.o" "$out/flat_check.o" "$out/flat_mode.o"
objcopy -O binary "$out/boot.elf" "$out/boot.bin"
objcopy -O binary "$out/check.elf" "$out/check.bin"
cat "$out/boot.bin" "$out/check.bin" > "$out/floppy.img"
truncate -s 1474560 "$out/floppy.img"

# The sound driver is a dummy: Debian's ALSA one aborts without a sound card.
cat > "$out/bochsrc" <<CONF
megs: 32
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
floppya: 1_44=$out/floppy.img, status=inserted
boot: floppy
display_library: rfb, options="timeout=0"
port_e9_hack: enabled=1
log: $out/bochs.log
clock: sync=none
speaker: enabled=0
sound: driver=dummy
CONF
# Debian's Bochs has its debugger built in: it must be told to run.
echo c >"$out/debugger"
timeout 60 bochs -q -f "$out/bochsrc" -rc "$out/debugger" >"$out/e9.txt" 2>"$out/bochs.err" </dev/null || true

expected="mode: real
past 64 KB in real mode: fault
flat: above 1 MB read back
flat: through SS too
flat: linear addresses agree"
got=$(tr -d '\r' <"$out/e9.txt" | grep -E '^(mode|past|flat)[ :]' || true)
if [ "$got" = "$expected" ]; then
    echo "flat-mode check under Bochs: passed"
    echo "$got" | sed 's/^/  /'
else
    echo "flat-mode check under Bochs: FAILED; expected:" >&2
    echo "$expected" >&2
    echo "got:" >&2
    cat "$out/e9.txt" >&2
    exit 1
fi
