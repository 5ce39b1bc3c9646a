// What a line is worth to the comparison: whether it has content, when two
// lines match, and a keyed hash that agrees with matching.
#pragma once

#include <cstdint>

#include "line_list.h"

// True when the line holds a byte that is neither white space nor a
// control byte: 0x21 to 0x7E, or 0x80 to 0xFF. Other lines are blank.
bool line_has_content(const LineRecord& line);

// The bytes that take part in matching: all but a final line-feed.
uint64_t match_length(const LineRecord& line);

// Equal after folding A-Z to a-z, every other byte exact; a final
// line-feed takes no part.
bool lines_match(const LineRecord& a, const LineRecord& b);

// Matching lines hash alike under any key. The key is fresh on every run,
// so that no one can build inputs that all collide.
uint64_t line_hash(const LineRecord& line, uint64_t key);
