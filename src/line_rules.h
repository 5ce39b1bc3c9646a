// What a line is worth to the comparison: whether it has content, when two
// lines match, and a keyed hash that agrees with matching.
#pragma once

#include <cstdint>

#include "line_list.h"

// Whether a byte counts as content: 0x21 to 0x7E, or 0x80 to 0xFF.
inline bool is_content_byte(unsigned char byte)
{
    return byte > 0x20 && byte != 0x7F;
}

bool line_has_content_after_first(const LineRecord& line);

// True when the line holds a byte that is neither white space nor a
// control byte. Other lines are blank. Inline, as every line of both
// inputs asks, and nearly all answer at their first byte.
inline bool line_has_content(const LineRecord& line)
{
    if (line.length > 0 && is_content_byte(static_cast<unsigned char>(line.text[0])))
        return true;
    return line_has_content_after_first(line);
}

// The bytes that take part in matching: all but a final line-feed.
inline uint64_t match_length(const LineRecord& line)
{
    return line.length > 0 && line.text[line.length - 1] == '\n' ? line.length - 1 : line.length;
}

// Equal after folding A-Z to a-z, every other byte exact; a final
// line-feed takes no part.
bool lines_match(const LineRecord& a, const LineRecord& b);

// Matching lines hash alike under any key. The key is fresh on every run,
// so that no one can build inputs that all collide.
uint64_t line_hash(const LineRecord& line, uint64_t key);
