#include "report_rounds.h"

#include <cstdlib>

#include "platform.h"
#include "report_format.h"
#include "worker_pool.h"

namespace {

// On large inputs the entries are formatted by several threads, a round
// of segments at a time: each formatting share of a round takes a run of
// segments and fills a buffer of its own for each report. A share's run
// holds about SHARE_TEXT_BYTES of text, less where its lines are so short
// that their entries might not fit its buffer, or where the input is too
// small to give every share that much a few times over. A line matches
// only lines of its own length, so common's buffer, twice the size, takes
// the run's sets as long as each has one match. Lines that do not fit
// are written later, straight to the report. The rounds keep the
// buffers, and so the memory, small.
constexpr size_t SHARE_BUFFER_SIZE = 1 << 19;
constexpr size_t COMMON_BUFFER_SIZE = 2 * SHARE_BUFFER_SIZE;
constexpr uint64_t SHARE_TEXT_BYTES = 1 << 18;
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

// A share's entries of one round, a buffer for each report, and where in
// the reports they go; `unique` is for unique1, or for unique2 when the
// rounds are of file2's unmatched lines.
struct Gathered {
    EntryBuffer common;
    EntryBuffer unique;
    uint64_t common_at, unique_at;
};

// What a formatting share gathers. Into a regular file each share writes
// its own buffers, at offsets given out in file order, during the next
// round: the bytes are then still in its own cache, where another thread
// writing them would first have to take every line of them over. Each
// share writes at a point of its own in the round, so that the shares come
// to the system's lock on the file one after another, not all at once.
struct ShareEntries {
    Gathered sets[2]; // the round's, and the last round's until written
    uint64_t stopped; // its first line of the round not in its buffers
    bool placed;      // the last round's set waits to be written
    bool common_failed, unique_failed;
};

struct RoundWork {
    const LineList* list1;
    const LineList* list2;
    const LineIndex* index;
    bool unmatched;                   // the rounds are of file2's unmatched lines, for unique2
    int formatters;
    uint64_t share_text_bytes;        // the most text a share's run holds
    size_t segments[MAX_WORKERS + 1]; // formatting share k takes [segments[k], segments[k + 1])
    ShareEntries shares[MAX_WORKERS];
    int current;                      // the set the round gathers into
    bool placing;                     // the shares write their own buffers
    uint64_t common_at, unique_at;    // where the next buffers placed go
    // One writer at a time to each report: the system takes its writes to
    // a file in turn anyway, and has the others spin while they wait.
    Semaphore common_turn, unique_turn;
    OutputStream* unique; // unique1, or unique2 with `unmatched`
    OutputStream* common;
};

const LineList& formatted_list(const RoundWork* work)
{
    return work->unmatched ? *work->list2 : *work->list1;
}

// The lines of the round that formatting share `formatter` takes.
void formatter_range(const RoundWork* work, int formatter, uint64_t* begin, uint64_t* end)
{
    const LineSegment* segments = formatted_list(work).segments;
    *begin = segments[work->segments[formatter]].first_line;
    *end = segments[work->segments[formatter + 1]].first_line;
}

// Whether segments [first, end) make a share's run: their entries, each of
// its line's length and the most any entry adds, surely fit its buffer,
// and the run holds no more text than a share takes.
bool fits_one_share(const RoundWork* work, size_t first, size_t end)
{
    const LineSegment* segments = formatted_list(work).segments;
    uint64_t bytes = segments[end].start - segments[first].start;
    uint64_t lines = segments[end].first_line - segments[first].first_line;
    return bytes <= work->share_text_bytes && bytes + lines * ENTRY_OVERHEAD_MAX <= SHARE_BUFFER_SIZE;
}

uint64_t share_text_bytes_for(const LineList& list, int formatters)
{
    uint64_t each = list.input.size / (FEWEST_ROUNDS * static_cast<uint64_t>(formatters));
    return each < 1 ? 1 : each > SHARE_TEXT_BYTES ? SHARE_TEXT_BYTES : each;
}

// Cuts the round that starts at segment `first` into the shares' runs of
// segments, one segment at least each while any are left; the segment
// after the round.
size_t plan_round(RoundWork* work, size_t first)
{
    const LineList& list = formatted_list(work);
    work->segments[0] = first;
    for (int share = 0; share < work->formatters; share++) {
        size_t end = first < list.segment_count ? first + 1 : first;
        while (end < list.segment_count && fits_one_share(work, first, end + 1))
            end++;
        work->segments[share + 1] = first = end;
    }
    return first;
}

// unique2's entries for a share of a round of file2's lines; they go into
// the share's `unique` buffer, which the round writes to unique2.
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

// A share's lines are looked up a block at a time just before their
// entries are formatted, as on one thread, while what the lookups read is
// still in the cache.
void format_sets(RoundWork* work, LineCursor* cursor, uint64_t begin, uint64_t end, EntryBuffer* common,
    EntryBuffer* unique, uint64_t* stopped)
{
    const LineIndex& index = *work->index;
    const LineRecord* records2 = work->list2->records;
    uint32_t heads[LOOKUP_BLOCK_LINES];
    LineRecord room[LOOKUP_BLOCK_LINES];
    uint64_t i = begin;
    while (i < end) {
        size_t most = end - i < LOOKUP_BLOCK_LINES ? static_cast<size_t>(end - i) : LOOKUP_BLOCK_LINES;
        const LineRecord* lines;
        size_t count = next_lines(cursor, room, most, &lines);
        if (count == 0)
            break;
        look_up_range(index, *work->list2, lines, count, heads);
        for (size_t k = 0; k < count; k++, i++) {
            uint32_t head = heads[k];
            if (head == BLANK_LINE)
                continue;
            if (head == NO_LINE) {
                if (!buffer_entry(unique, false, i, lines[k])) {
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

bool write_in_turn(Semaphore turn, const OutputStream* stream, uint64_t at, const EntryBuffer& buffer)
{
    wait_semaphore(turn);
    bool written = write_all_at(stream->file, at, buffer.bytes, buffer.used);
    post_semaphore(turn);
    return written;
}

// A share's last set, where it was placed; a report that has failed
// takes nothing more.
void write_placed(const RoundWork* work, ShareEntries* own)
{
    const Gathered& last = own->sets[1 - work->current];
    if (!work->unmatched && !work->common->failed)
        own->common_failed = !write_in_turn(work->common_turn, work->common, last.common_at, last.common);
    if (!work->unique->failed)
        own->unique_failed = !write_in_turn(work->unique_turn, work->unique, last.unique_at, last.unique);
    own->placed = false;
}

// Formats lines [begin, end) of the round; the first not formatted.
uint64_t format_lines(RoundWork* work, LineCursor* cursor, uint64_t begin, uint64_t end, EntryBuffer* common,
    EntryBuffer* unique)
{
    uint64_t stopped = begin;
    if (work->unmatched)
        format_unmatched(work, begin, end, unique, &stopped);
    else
        format_sets(work, cursor, begin, end, common, unique, &stopped);
    return stopped;
}

void round_share(void* context, int share, int)
{
    RoundWork* work = static_cast<RoundWork*>(context);
    ShareEntries* own = &work->shares[share];
    uint64_t begin, end;
    formatter_range(work, share, &begin, &end);
    uint64_t due = begin + (end - begin) * static_cast<uint64_t>(share) / static_cast<uint64_t>(work->formatters);
    Gathered* set = &own->sets[work->current];
    // The shares' records lie side by side in a cache line or two: each
    // share fills copies of its own and stores them once, or every entry
    // would take the line from the other cores.
    EntryBuffer common = {set->common.bytes, 0, set->common.capacity};
    EntryBuffer unique = {set->unique.bytes, 0, set->unique.capacity};
    LineCursor cursor = work->unmatched ? LineCursor {} : line_cursor(*work->list1, begin);
    uint64_t stopped = format_lines(work, &cursor, begin, due, &common, &unique);
    if (own->placed)
        write_placed(work, own);
    if (stopped == due)
        stopped = format_lines(work, &cursor, due, end, &common, &unique);
    set->common = common;
    set->unique = unique;
    own->stopped = stopped;
}

void write_placed_share(void* context, int share, int)
{
    RoundWork* work = static_cast<RoundWork*>(context);
    if (work->shares[share].placed)
        write_placed(work, &work->shares[share]);
}

// Failed writes of the shares fail their reports.
void take_write_failures(RoundWork* work)
{
    for (int share = 0; share < work->formatters; share++) {
        ShareEntries* own = &work->shares[share];
        if (own->common_failed)
            work->common->failed = true;
        if (own->unique_failed)
            work->unique->failed = true;
        own->common_failed = own->unique_failed = false;
    }
}

// Writes the round through the streams: each share's buffers, then straight
// the lines its buffers had no room for.
void write_round(const RoundWork* work)
{
    for (int share = 0; share < work->formatters; share++) {
        const ShareEntries& own = work->shares[share];
        const Gathered& set = own.sets[work->current];
        if (!work->unmatched)
            write_bytes(work->common, set.common.bytes, set.common.used);
        write_bytes(work->unique, set.unique.bytes, set.unique.used);
        uint64_t begin, end;
        formatter_range(work, share, &begin, &end);
        if (work->unmatched)
            write_unmatched_of(*work->list2, *work->index, own.stopped, end, work->unique);
        else
            write_sets_of(*work->list1, *work->list2, *work->index, own.stopped, end, work->unique, work->common);
    }
}

bool round_was_cut_short(const RoundWork* work)
{
    for (int share = 0; share < work->formatters; share++) {
        uint64_t begin, end;
        formatter_range(work, share, &begin, &end);
        if (work->shares[share].stopped != end)
            return true;
    }
    return false;
}

// Where a stream's next byte goes in its file, all it gathered written;
// false unless it writes to a regular file.
bool next_offset(OutputStream* stream, uint64_t* at)
{
    FileKind kind;
    if (!flush_output(stream) || !query_file_kind(stream->file, &kind) || kind != FileKind::regular)
        return false;
    int64_t position = file_position(stream->file);
    *at = static_cast<uint64_t>(position);
    return position >= 0;
}

// Each report's turn starts free.
bool create_turns(RoundWork* work)
{
    if (!create_semaphore(&work->common_turn))
        return false;
    if (!create_semaphore(&work->unique_turn)) {
        destroy_semaphore(work->common_turn);
        return false;
    }
    post_semaphore(work->common_turn);
    post_semaphore(work->unique_turn);
    return true;
}

bool start_placing(RoundWork* work)
{
    return next_offset(work->unique, &work->unique_at)
        && (work->unmatched || next_offset(work->common, &work->common_at));
}

// The streams go on where the placed buffers end.
void stop_placing(RoundWork* work)
{
    if (!seek_to(work->unique->file, work->unique_at))
        work->unique->failed = true;
    if (!work->unmatched && !seek_to(work->common->file, work->common_at))
        work->common->failed = true;
}

// A round's buffers are placed after the ones before, for their shares to
// write in the next round; a round with lines that did not fit them is
// written through the streams, after all placed before it.
void place_round(RoundWork* work)
{
    if (!work->placing) {
        write_round(work);
        return;
    }
    if (round_was_cut_short(work)) {
        stop_placing(work);
        write_round(work);
        work->placing = start_placing(work);
        return;
    }
    for (int share = 0; share < work->formatters; share++) {
        ShareEntries* own = &work->shares[share];
        Gathered* set = &own->sets[work->current];
        set->common_at = work->common_at;
        set->unique_at = work->unique_at;
        work->common_at += set->common.used;
        work->unique_at += set->unique.used;
        own->placed = true;
    }
}

} // namespace

bool write_in_rounds(const LineList& list1, const LineList& list2, const LineIndex& index,
    int shares, bool unmatched, OutputStream* unique, OutputStream* common)
{
    RoundWork work = {};
    work.list1 = &list1;
    work.list2 = &list2;
    work.index = &index;
    work.unmatched = unmatched;
    work.formatters = shares;
    work.share_text_bytes = share_text_bytes_for(unmatched ? list2 : list1, shares);
    work.unique = unique;
    work.common = common;
    bool ok = true;
    for (int share = 0; share < shares; share++) {
        for (Gathered& set : work.shares[share].sets) {
            size_t common_size = unmatched ? 0 : COMMON_BUFFER_SIZE;
            set.common = EntryBuffer {unmatched ? nullptr : static_cast<char*>(std::malloc(common_size)), 0, common_size};
            set.unique = EntryBuffer {static_cast<char*>(std::malloc(SHARE_BUFFER_SIZE)), 0, SHARE_BUFFER_SIZE};
            ok = ok && (unmatched || set.common.bytes != nullptr) && set.unique.bytes != nullptr;
        }
    }
    bool turns = ok && create_turns(&work);
    work.placing = turns && start_placing(&work);
    size_t segments = formatted_list(&work).segment_count;
    for (size_t first = 0; ok && first < segments;) {
        first = plan_round(&work, first);
        run_shares(shares, round_share, &work);
        take_write_failures(&work);
        place_round(&work);
        work.current = 1 - work.current;
    }
    if (work.placing) {
        run_shares(shares, write_placed_share, &work);
        take_write_failures(&work);
        stop_placing(&work);
    }
    if (turns) {
        destroy_semaphore(work.common_turn);
        destroy_semaphore(work.unique_turn);
    }
    for (int share = 0; share < shares; share++) {
        for (Gathered& set : work.shares[share].sets) {
            std::free(set.common.bytes);
            std::free(set.unique.bytes);
        }
    }
    return ok;
}
