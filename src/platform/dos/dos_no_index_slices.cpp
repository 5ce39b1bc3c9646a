// Where no threads can be had (the DOS program, in place of
// index_slices.cpp): the index is always built in one piece.
#include "index_insert.h"

bool insert_in_slices(LineIndex*, const LineList&, int)
{
    return false;
}
