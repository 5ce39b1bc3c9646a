#!/bin/sh
# Fails when the 16-bit program holds a string instruction that addresses
# through SI or DI rather than ESI or EDI. The start-up code's own are
# written with 32-bit addressing too, so there is no exception.
objdump=$1
program=$2
found=$("$objdump" -d -M i8086 -j .text "$program" |
  grep -E '(movs|stos|lods|scas|cmps|ins|outs)[bwl]?[[:space:]].*\((%si|%di)\)' || true)
if [ -n "$found" ]; then
  echo "$program: string instructions with 16-bit addressing:" >&2
  echo "$found" >&2
  exit 1
fi
