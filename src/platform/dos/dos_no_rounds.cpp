// DOS cannot format entries on threads (in place of report_rounds.cpp).
// Every entry is written straight.
#include "report_rounds.h"

bool write_in_rounds(const LineList&, const LineList&, const LineIndex&, int, bool, OutputStream*, OutputStream*)
{
    return false;
}
