// DOS cannot build the index on threads (in place of index_slices.cpp).
// It is always built in one piece.
#include "index_insert.h"

bool insert_in_slices(LineIndex*, const LineList&, int)
{
    return false;
}
