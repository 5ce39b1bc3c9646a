/*
 * Sorts the lines of two lists into the three reports through an index over the second list. Each
 * line of list1 is looked up and, unless blank, goes to unique1 or opens a set in common; writing
 * a set marks the list2 lines it used. Only afterwards can list2 be walked for unique2, which
 * depends on those marks. The reports number lines from 0, while heads and links in the index
 * count from 1.
 */
#include "report_pass.h"

#include <algorithm>

#include "line_index.h"
#include "line_rules.h"
#include "report_format.h"
#include "report_rounds.h"
#include "worker_pool.h"

namespace {

// Line i's entries straight to the reports: a set in common, or unique1.
void write_line_entries(const LineRecord& line, const LineList& list2, const LineIndex& index, uint32_t head,
    uint64_t i, OutputStream* unique1, OutputStream* common)
{
    if (head == BLANK_LINE)
        return;
    if (head == NO_LINE) {
        write_entry(unique1, false, i, line);
        return;
    }
    write_set(common, i, line, list2, nullptr, index, head);
}

} // namespace

void write_sets_of(const LineList& list1, const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique1, OutputStream* common)
{
    uint32_t heads[LOOKUP_BLOCK_LINES];
    LineRecord room[LOOKUP_BLOCK_LINES];
    LineCursor cursor = line_cursor(list1, begin);
    for (uint64_t i = begin; i < end;) {
        uint64_t left = end - i;
        const LineRecord* lines;
        // Compared in 64 bits before the cast: where size_t has 32 bits, a remainder of 4294967296
        // lines cast first would become 0.
        size_t most = left < LOOKUP_BLOCK_LINES ? static_cast<size_t>(left) : LOOKUP_BLOCK_LINES;
        size_t count = next_lines(&cursor, room, most, &lines);
        // Without this stop i would no longer advance and the loop would not end.
        if (count == 0)
            break;
        look_up_range(index, list2, lines, count, heads);
        for (size_t k = 0; k < count; k++, i++)
            write_line_entries(lines[k], list2, index, heads[k], i, unique1, common);
    }
}

void write_unmatched_of(const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique2)
{
    for (uint64_t i = begin; i < end; i++) {
        if (belongs_in_unique2(list2, index, i))
            write_entry(unique2, false, i, list2.records[i]);
    }
}

namespace {

// Each file1 line with content opens a set of all its file2 matches, or
// goes to unique1; matches mark the file2 lines they used. Among threads,
// the sets are formatted in rounds, whose shares start inside file1 at its
// segments.
bool write_sets(const LineList& list1, const LineList& list2, const LineIndex& index, int shares, OutputStream* unique1,
    OutputStream* common)
{
    uint64_t lines = static_cast<uint64_t>(list1.line_count);
    if (shares > 1 && list1.segments != nullptr
        && write_in_rounds(list1, list2, index, shares, false, unique1, common))
        return true;
    write_sets_of(list1, list2, index, 0, lines, unique1, common);
    return true;
}

void write_unmatched(const LineList& list1, const LineList& list2, const LineIndex& index, int shares,
    OutputStream* unique2)
{
    if (shares > 1 && list2.segments != nullptr
        && write_in_rounds(list1, list2, index, shares, true, unique2, nullptr))
        return;
    write_unmatched_of(list2, index, 0, static_cast<uint64_t>(list2.line_count), unique2);
}

} // namespace

void write_set(OutputStream* common, uint64_t number, const LineRecord& line, const LineList& list2,
    const uint64_t* numbers2, const LineIndex& index, uint32_t head)
{
    write_entry(common, true, number, line);
    for (uint32_t next = head; next != NO_LINE; next = next_in_group(index, next)) {
        write_entry(common, false, numbers2 != nullptr ? numbers2[next - 1] : next - 1, list2.records[next - 1]);
        mark_matched(index, next);
    }
}

PassStatus write_reports(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream (&reports)[REPORT_COUNT])
{
    // Threads pay off only on large inputs; each thread gets a good share.
    uint64_t lines = static_cast<uint64_t>(list1.line_count + list2.line_count);
    // The minimum is taken in 64 bits, before the cast to int. Fewer lines than
    // PARALLEL_LINES_PER_SHARE give 0, which the max below raises to one share, and one share
    // skips the rounds.
    uint64_t shares = std::min(lines / PARALLEL_LINES_PER_SHARE, static_cast<uint64_t>(worker_count()));
    return write_reports_in_shares(list1, list2, file1, file2, key, reports, std::max(static_cast<int>(shares), 1));
}

PassStatus write_reports_in_shares(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream (&reports)[REPORT_COUNT], int shares)
{
    shares = std::clamp(shares, 1, static_cast<int>(MAX_WORKERS));
    // The marks go before the headers, since a byte-order mark counts as one only at the very
    // start of a file.
    if (list1.input.mark != ByteOrderMark::NONE || list2.input.mark != ByteOrderMark::NONE)
        write_utf8_marks(reports);
    write_headers(file1, file2, reports);
    // Zeroed because release_index also runs when build_index has failed; the streams then already
    // hold their headers.
    LineIndex index = {};
    bool ok = build_index(list2, key, shares, &index)
        && write_sets(list1, list2, index, shares, &reports[UNIQUE1], &reports[COMMON]);
    if (ok)
        write_unmatched(list1, list2, index, shares, &reports[UNIQUE2]);
    release_index(&index);
    return ok ? PassStatus::ok : PassStatus::no_storage;
}
