// The join's candidates checked against their text, as the report pass
// would check them just before writing their entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_list.h"


// `found`'s candidates for `lines`, into `checked`: NO_LINE for each
// whose text is not the line's.
void check_matches(const LineRecord* records2, uint32_t* next_line, const LineRecord* lines, const uint32_t* found,
    size_t count, uint32_t* checked);
