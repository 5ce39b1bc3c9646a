// Where no threads can be had (the DOS program, in place of
// report_rounds.cpp): no rounds, every entry written straight.
#include "report_rounds.h"

bool write_in_rounds(const LineList&, const LineList&, const LineIndex&, int, bool, OutputStream*, OutputStream*)
{
    return false;
}
