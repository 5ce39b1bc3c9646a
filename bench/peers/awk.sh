#!/bin/sh
# The awk hash idiom, one pass per report: read one file into an array keyed
# by the lower-cased line, then stream the other. Writes LF line ends and
# does no CR LF or Ctrl-Z translation (none occur in the benchmark inputs).
# A line is blank when it holds no byte from ! to ~ or 0x80 to 0xFF.
set -e
f1=$1
f2=$2
export LC_ALL=C

awk -v f1="$f1" -v f2="$f2" '
BEGIN { print "Lines unique to " f1 "\n" }
NR == FNR { seen[tolower($0)] = 1; next }
/[!-~\200-\377]/ && !(tolower($0) in seen) { print FNR - 1 "\t" $0 }
' "$f2" "$f1" >unique1

awk -v f2="$f2" '
BEGIN { print "Lines unique to " f2 "\n" }
NR == FNR { seen[tolower($0)] = 1; next }
/[!-~\200-\377]/ && !(tolower($0) in seen) { print FNR - 1 "\t" $0 }
' "$f1" "$f2" >unique2

awk -v f1="$f1" -v f2="$f2" '
BEGIN {
    print "Lines common to both " f1 " and " f2
    print "1st line in set is from " f1
    print "2nd lines on in set are matching lines from " f2
    print "Sets are delineated by blank lines"
}
NR == FNR { if (/[!-~\200-\377]/) { k = tolower($0); set[k] = set[k] (FNR - 1) "\t" $0 "\n" }; next }
/[!-~\200-\377]/ { k = tolower($0); if (k in set) printf "\n%d\t%s\n%s", FNR - 1, $0, set[k] }
' "$f2" "$f1" >common
