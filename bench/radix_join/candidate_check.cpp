#include "candidate_check.h"

#include <atomic>

#include "index_insert.h"
#include "line_index.h"
#include "line_rules.h"
#include "platform.h"

namespace {

// Each candidate is fetched ahead of its check in two steps, its record
// and chain link first, then its text and the record and link of the
// next line of its group; once checked, that next line's text, which its
// set writes next. The entries written next find all of it in the cache.
constexpr size_t CHECK_AHEAD = 8;

bool is_candidate(uint32_t line)
{
    return line != NO_LINE && line != BLANK_LINE;
}

// The line after `line` in its group; other threads may be marking links
// as their sets are written.
uint32_t next_link(uint32_t* next_line, uint32_t line)
{
    return std::atomic_ref<uint32_t>(next_line[line - 1]).load(std::memory_order_relaxed) & ~MATCHED_MARK;
}

// Its record and chain link.
void fetch_candidate(const LineRecord* records2, uint32_t* next_line, uint32_t line)
{
    if (!is_candidate(line))
        return;
    prefetch(&records2[line - 1]);
    prefetch_for_write(&next_line[line - 1]);
}

// Its text, and the record and link of the next line of its group.
void fetch_candidate_text(const LineRecord* records2, uint32_t* next_line, uint32_t line)
{
    if (!is_candidate(line))
        return;
    prefetch_text(records2[line - 1]);
    uint32_t second = next_link(next_line, line);
    if (second != NO_LINE) {
        prefetch(&records2[second - 1]);
        prefetch_for_write(&next_line[second - 1]);
    }
}


} // namespace

void check_matches(const LineRecord* records2, uint32_t* next_line, const LineRecord* lines, const uint32_t* found,
    size_t count, uint32_t* checked)
{
    for (size_t k = 0; k < count && k < 2 * CHECK_AHEAD; k++)
        fetch_candidate(records2, next_line, found[k]);
    for (size_t k = 0; k < count && k < CHECK_AHEAD; k++)
        fetch_candidate_text(records2, next_line, found[k]);
    for (size_t k = 0; k < count; k++) {
        if (k + 2 * CHECK_AHEAD < count)
            fetch_candidate(records2, next_line, found[k + 2 * CHECK_AHEAD]);
        if (k + CHECK_AHEAD < count)
            fetch_candidate_text(records2, next_line, found[k + CHECK_AHEAD]);
        uint32_t head = found[k];
        checked[k] = is_candidate(head) && !lines_match(records2[head - 1], lines[k]) ? NO_LINE : head;
        if (is_candidate(checked[k])) {
            uint32_t second = next_link(next_line, head);
            if (second != NO_LINE)
                prefetch_text(records2[second - 1]);
        }
    }
}
