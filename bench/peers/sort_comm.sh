#!/bin/sh
# What many reach for: fold the case, sort each file uniquely, then comm.
# Loses line numbers, repeats and the original case; kept as a speed peer.
set -e
export LC_ALL=C
tr A-Z a-z <"$1" | sort -u >sorted1
tr A-Z a-z <"$2" | sort -u >sorted2
comm sorted1 sorted2 >compared
