#!/bin/sh
# The sort-based peer as a user with little memory runs it: sort keeps to
# the buffer size given ($3) and spills its runs into the current directory.
set -e
export LC_ALL=C
tr A-Z a-z <"$1" | sort -u -S "$3" -T . >sorted1
tr A-Z a-z <"$2" | sort -u -S "$3" -T . >sorted2
comm sorted1 sorted2 >compared
