#include "report_pass.h"

#include <cstdlib>
#include <cstring>

#include "line_index.h"
#include "line_rules.h"
#include "platform.h"
#include "report_format.h"
#include "worker_pool.h"

namespace {

// A file2 line belongs in unique2 when it has content and matched nothing.
bool belongs_in_unique2(const LineList& list2, const LineIndex& index, uint64_t i)
{
    return !was_matched(index, i) && line_has_content(list2.records[i]);
}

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
    write_entry(common, true, i, line);
    for (uint32_t next = head; next != NO_LINE; next = next_in_group(index, next)) {
        write_entry(common, false, next - 1, list2.records[next - 1]);
        mark_matched(index, next);
    }
}

// File1's lines [begin, end) straight to the reports, looked up a block
// at a time just before their entries are written: the file2 records and
// texts the lookups compared are then still in cache for the sets instead
// of missing a second time, and the heads take only a block's room.
constexpr uint64_t LOOKUP_BLOCK_LINES = 128;

void write_sets_of(const LineList& list1, const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique1, OutputStream* common)
{
    uint32_t heads[LOOKUP_BLOCK_LINES];
    LineRecord room[LOOKUP_BLOCK_LINES];
    LineCursor cursor = line_cursor(list1, begin);
    for (uint64_t i = begin; i < end;) {
        uint64_t left = end - i;
        const LineRecord* lines;
        size_t most = left < LOOKUP_BLOCK_LINES ? static_cast<size_t>(left) : LOOKUP_BLOCK_LINES;
        size_t count = next_lines(&cursor, room, most, &lines);
        if (count == 0)
            break;
        look_up_range(index, list2, lines, count, heads);
        for (size_t k = 0; k < count; k++, i++)
            write_line_entries(lines[k], list2, index, heads[k], i, unique1, common);
    }
}

// File2's lines [begin, end) that belong in unique2, straight to it.
void write_unmatched_of(const LineList& list2, const LineIndex& index, uint64_t begin, uint64_t end,
    OutputStream* unique2)
{
    for (uint64_t i = begin; i < end; i++) {
        if (belongs_in_unique2(list2, index, i))
            write_entry(unique2, false, i, list2.records[i]);
    }
}

// On large inputs the entries are formatted by several threads, a round
// of segments at a time: each formatting part of a round takes a run of
// segments and fills buffers of its own. Meanwhile part 0 writes the round
// before to the reports, part by part in file order, so the writing
// overlaps the formatting. A part's run holds about PART_TEXT_BYTES of
// text, less where its lines are so short that their entries might not
// fit its buffer, or where the input is too small to give every part that
// much a few times over. A line matches only lines of its own length, so
// common's buffer, twice the size, takes the run's sets as long as each
// has one match. Lines that do not fit are written later, straight to the
// report. The rounds keep the buffers, and so the memory, small.
constexpr size_t PART_BUFFER_SIZE = 1 << 19;
constexpr size_t COMMON_BUFFER_SIZE = 2 * PART_BUFFER_SIZE;
constexpr uint64_t PART_TEXT_BYTES = 1 << 18;
constexpr uint64_t FEWEST_ROUNDS = 4;

struct EntryBuffer {
    char* bytes;
    size_t used;
    size_t capacity;
};

// Appends an entry, after a line end when it opens a set; false, and
// nothing appended, when it does not fit.
bool buffer_entry(EntryBuffer* buffer, bool opens_set, uint64_t line_number, const LineRecord& line)
{
    size_t most = entry_size_max(line);
    if (most < ENTRY_OVERHEAD_MAX || most > buffer->capacity - buffer->used)
        return false;
    buffer->used += format_entry(buffer->bytes + buffer->used, opens_set, line_number, line);
    return true;
}

// One round's segments of file1 (or of file2) and what its parts formatted.
struct Round {
    size_t segments[MAX_WORKERS + 1]; // formatting part k takes [segments[k], segments[k + 1])
    bool formatted;
    EntryBuffer common[MAX_WORKERS];
    EntryBuffer unique1[MAX_WORKERS];
    uint64_t stopped[MAX_WORKERS]; // each part's first line not in its buffers
};

struct RoundWork {
    const LineList* list1;
    const LineList* list2;
    const LineIndex* index;
    bool unmatched;      // the rounds are of file2's unmatched lines, for unique2
    bool writes_apart;   // part 0 writes the round before while the others format
    int formatters;      // the parts that format
    uint64_t part_text_bytes; // the most text a part's run holds
    Round rounds[2];     // one formatted while the other is written
    int current;         // the round being formatted
    OutputStream* unique1;
    OutputStream* common;
};

const LineList& formatted_list(const RoundWork* work)
{
    return work->unmatched ? *work->list2 : *work->list1;
}

// The lines of `round` that formatting part `formatter` takes.
void formatter_range(const RoundWork* work, const Round* round, int formatter, uint64_t* begin, uint64_t* end)
{
    const LineList& list = formatted_list(work);
    const LineSegment* segments = list.segments;
    *begin = segments[round->segments[formatter]].first_line;
    *end = segments[round->segments[formatter + 1]].first_line;
}

// Whether segments [first, end) make a part's run: their entries, each of
// its line's length and the most any entry adds, surely fit its buffer,
// and the run holds no more text than a part takes.
bool fits_one_part(const RoundWork* work, size_t first, size_t end)
{
    const LineSegment* segments = formatted_list(work).segments;
    uint64_t bytes = segments[end].start - segments[first].start;
    uint64_t lines = segments[end].first_line - segments[first].first_line;
    return bytes <= work->part_text_bytes && bytes + lines * ENTRY_OVERHEAD_MAX <= PART_BUFFER_SIZE;
}

uint64_t part_text_bytes_for(const LineList& list, int formatters)
{
    uint64_t share = list.input.size / (FEWEST_ROUNDS * static_cast<uint64_t>(formatters));
    return share < 1 ? 1 : share > PART_TEXT_BYTES ? PART_TEXT_BYTES : share;
}

// Cuts the round that starts at segment `first` into the parts' runs of
// segments, one segment at least each while any are left; the segment
// after the round.
size_t plan_round(const RoundWork* work, Round* round, size_t first)
{
    const LineList& list = formatted_list(work);
    round->segments[0] = first;
    for (int part = 0; part < work->formatters; part++) {
        size_t end = first < list.segment_count ? first + 1 : first;
        while (end < list.segment_count && fits_one_part(work, first, end + 1))
            end++;
        round->segments[part + 1] = first = end;
    }
    return first;
}

// unique2's entries for a part of a round of file2's lines; they go into
// the part's `unique1` buffer, which the round writes to unique2.
void format_unmatched(RoundWork* work, uint64_t begin, uint64_t end, EntryBuffer* out, uint64_t* stopped)
{
    const LineRecord* records2 = work->list2->records;
    uint64_t i = begin;
    for (; i < end; i++) {
        if (belongs_in_unique2(*work->list2, *work->index, i) && !buffer_entry(out, false, i, records2[i]))
            break;
    }
    *stopped = i;
}

// A part's lines are looked up a block at a time just before their
// entries are formatted, as on one thread, while what the lookups read is
// still in the cache.
void format_sets(RoundWork* work, uint64_t begin, uint64_t end, EntryBuffer* common, EntryBuffer* unique1,
    uint64_t* stopped)
{
    const LineIndex& index = *work->index;
    const LineRecord* records2 = work->list2->records;
    uint32_t heads[LOOKUP_BLOCK_LINES];
    LineRecord room[LOOKUP_BLOCK_LINES];
    LineCursor cursor = line_cursor(*work->list1, begin);
    uint64_t i = begin;
    while (i < end) {
        size_t most = end - i < LOOKUP_BLOCK_LINES ? static_cast<size_t>(end - i) : LOOKUP_BLOCK_LINES;
        const LineRecord* lines;
        size_t count = next_lines(&cursor, room, most, &lines);
        if (count == 0)
            break;
        look_up_range(index, *work->list2, lines, count, heads);
        for (size_t k = 0; k < count; k++, i++) {
            uint32_t head = heads[k];
            if (head == BLANK_LINE)
                continue;
            if (head == NO_LINE) {
                if (!buffer_entry(unique1, false, i, lines[k])) {
                    *stopped = i;
                    return;
                }
                continue;
            }
            size_t set_start = common->used;
            bool fits = buffer_entry(common, true, i, lines[k]);
            for (uint32_t next = head; fits && next != NO_LINE; next = next_in_group(index, next)) {
                fits = buffer_entry(common, false, next - 1, records2[next - 1]);
                mark_matched(index, next);
            }
            if (!fits) {
                // The whole set is written later, straight to the report.
                common->used = set_start;
                *stopped = i;
                return;
            }
        }
    }
    *stopped = i;
}

// Writes a formatted round: each part's buffers, then straight the lines
// its buffers had no room for.
void write_round(const RoundWork* work, const Round* round)
{
    for (int part = 0; part < work->formatters; part++) {
        if (!work->unmatched)
            write_bytes(work->common, round->common[part].bytes, round->common[part].used);
        write_bytes(work->unique1, round->unique1[part].bytes, round->unique1[part].used);
        uint64_t begin, end;
        formatter_range(work, round, part, &begin, &end);
        if (work->unmatched)
            write_unmatched_of(*work->list2, *work->index, round->stopped[part], end, work->unique1);
        else
            write_sets_of(
                *work->list1, *work->list2, *work->index, round->stopped[part], end, work->unique1, work->common);
    }
}

void round_part(void* context, int part, int)
{
    RoundWork* work = static_cast<RoundWork*>(context);
    if (work->writes_apart && part == 0) {
        const Round* before = &work->rounds[1 - work->current];
        if (before->formatted)
            write_round(work, before);
        return;
    }
    Round* round = &work->rounds[work->current];
    int formatter = work->writes_apart ? part - 1 : part;
    uint64_t begin, end;
    formatter_range(work, round, formatter, &begin, &end);
    // The parts' buffers lie side by side in one cache line: each part
    // fills copies of its own and stores them once, or every entry would
    // take the line from the other cores.
    EntryBuffer common = {round->common[formatter].bytes, 0, COMMON_BUFFER_SIZE};
    EntryBuffer unique1 = {round->unique1[formatter].bytes, 0, PART_BUFFER_SIZE};
    uint64_t stopped = begin;
    if (work->unmatched)
        format_unmatched(work, begin, end, &unique1, &stopped);
    else
        format_sets(work, begin, end, &common, &unique1, &stopped);
    round->common[formatter] = common;
    round->unique1[formatter] = unique1;
    round->stopped[formatter] = stopped;
}

// A thread of its own for the writing pays only beside two formatters at
// least: beside one, it mostly waits, and the formatting goes at one
// thread's pace.
constexpr int FEWEST_PARTS_WRITING_APART = 3;

// Formats and writes the rounds over file1's lines, or with `unmatched`
// over file2's (to `unique1`, which is then unique2); false when the
// buffers cannot be had. Needs two parts at least.
bool write_in_rounds(const LineList& list1, const LineList& list2, const LineIndex& index,
    int parts, bool unmatched, OutputStream* unique1, OutputStream* common)
{
    bool writes_apart = parts >= FEWEST_PARTS_WRITING_APART;
    int formatters = writes_apart ? parts - 1 : parts;
    RoundWork work = {&list1, &list2, &index, unmatched, writes_apart, formatters,
        part_text_bytes_for(unmatched ? list2 : list1, formatters), {}, 0, unique1, common};
    bool ok = true;
    for (Round& round : work.rounds) {
        for (int part = 0; part < work.formatters; part++) {
            round.common[part].bytes = unmatched ? nullptr : static_cast<char*>(std::malloc(COMMON_BUFFER_SIZE));
            round.unique1[part].bytes = static_cast<char*>(std::malloc(PART_BUFFER_SIZE));
            ok = ok && (unmatched || round.common[part].bytes != nullptr) && round.unique1[part].bytes != nullptr;
        }
    }
    size_t segments = formatted_list(&work).segment_count;
    for (size_t first = 0; ok && first < segments;) {
        Round* round = &work.rounds[work.current];
        first = plan_round(&work, round, first);
        run_parts(parts, round_part, &work);
        round->formatted = true;
        if (!writes_apart) {
            write_round(&work, round);
            round->formatted = false;
        }
        work.current = 1 - work.current;
        // The round just written is free for the next.
        work.rounds[work.current].formatted = false;
    }
    if (ok && work.rounds[1 - work.current].formatted)
        write_round(&work, &work.rounds[1 - work.current]);
    for (Round& round : work.rounds) {
        for (int part = 0; part < work.formatters; part++) {
            std::free(round.common[part].bytes);
            std::free(round.unique1[part].bytes);
        }
    }
    return ok;
}

// Each file1 line with content opens a set of all its file2 matches, or
// goes to unique1; matches mark the file2 lines they used. In parts, the
// sets are formatted in rounds, whose parts start inside file1 at its
// segments.
bool write_sets(const LineList& list1, const LineList& list2, const LineIndex& index, int parts, OutputStream* unique1,
    OutputStream* common)
{
    uint64_t lines = static_cast<uint64_t>(list1.line_count);
    if (THREADS_AVAILABLE && parts > 1 && list1.segments != nullptr
        && write_in_rounds(list1, list2, index, parts, false, unique1, common))
        return true;
    write_sets_of(list1, list2, index, 0, lines, unique1, common);
    return true;
}

void write_unmatched(const LineList& list1, const LineList& list2, const LineIndex& index, int parts,
    OutputStream* unique2)
{
    if (THREADS_AVAILABLE && parts > 1 && list2.segments != nullptr
        && write_in_rounds(list1, list2, index, parts, true, unique2, nullptr))
        return;
    write_unmatched_of(list2, index, 0, static_cast<uint64_t>(list2.line_count), unique2);
}

} // namespace

PassStatus write_reports(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream* unique1, OutputStream* unique2, OutputStream* common)
{
    // Threads pay off only on large inputs; each part gets a good share.
    uint64_t lines = static_cast<uint64_t>(list1.line_count + list2.line_count);
    uint64_t parts = lines / PARALLEL_LINES_PER_PART;
    int workers = worker_count();
    if (parts > static_cast<uint64_t>(workers))
        parts = static_cast<uint64_t>(workers);
    return write_reports_in_parts(
        list1, list2, file1, file2, key, unique1, unique2, common, parts < 1 ? 1 : static_cast<int>(parts));
}

PassStatus write_reports_in_parts(const LineList& list1, const LineList& list2, const char* file1, const char* file2,
    uint64_t key, OutputStream* unique1, OutputStream* unique2, OutputStream* common, int parts)
{
    parts = parts < 1 ? 1 : parts > MAX_WORKERS ? MAX_WORKERS : parts;
    if (list1.input.mark != ByteOrderMark::NONE || list2.input.mark != ByteOrderMark::NONE)
        write_utf8_marks(unique1, unique2, common);
    write_headers(file1, file2, unique1, unique2, common);
    LineIndex index = {};
    bool ok = build_index(list2, key, parts, &index) && write_sets(list1, list2, index, parts, unique1, common);
    if (ok)
        write_unmatched(list1, list2, index, parts, unique2);
    release_index(&index);
    return ok ? PassStatus::ok : PassStatus::no_storage;
}
