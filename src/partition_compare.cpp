/*
 * Compares the two sides of a partition and appends the outcome, as numbered records, to three
 * scratch outputs: lines only in file1, lines only in file2, and sets of matches.
 * compare_partition chooses the way: file2's side indexed in memory if it fits the budget, a
 * further split if it does not, or one scratch file per group of equal lines where splitting no
 * longer helps. In both comparing ways file1's side is streamed in batches past file2's.
 * create_outputs comes before the first partition and release_comparer after the outputs have been
 * read, since it removes them.
 */
#include "partition_compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "line_index.h"
#include "line_rules.h"
#include "report_format.h"
#include "report_pass.h"

namespace {

// Indexed by report, so the order has to agree with UNIQUE1, UNIQUE2 and COMMON.
const char OUTPUT_KINDS[REPORT_COUNT] = {SCRATCH_UNIQUE1, SCRATCH_UNIQUE2, SCRATCH_SETS};

// The entry goes through the output stream, which knows nothing of the scratch file's size, so
// `bytes` is kept in step here. Readers are opened over exactly that many bytes.
void put_entry(ScratchFile* out, bool opens_set, uint64_t number, const LineRecord& line)
{
    write_entry(&out->out, opens_set, number, line);
    out->bytes += entry_size(opens_set, number, line);
}

// The header holds the body's size and comes first, so the size is computed before the entry is
// written.
void put_single_entry(ScratchFile* out, uint64_t number, const LineRecord& line)
{
    write_record_header(out, number, entry_size(false, number, line));
    put_entry(out, false, number, line);
}

// The bytes write_set writes for the set.
uint64_t set_size(uint64_t number, const LineRecord& line, const LineList& list2, const uint64_t* numbers2,
    const LineIndex& index, uint32_t head)
{
    uint64_t size = entry_size(true, number, line);
    // Chain links count lines from 1: a link of 1 stands for records[0] and numbers2[0].
    for (uint32_t next = head; next != NO_LINE; next = next_in_group(index, next))
        size += entry_size(false, numbers2[next - 1], list2.records[next - 1]);
    return size;
}

// A file1 line's set as one record, written as the in-memory path writes
// it, its matches marked in their chain links.
void put_set(ScratchFile* out, uint64_t number, const LineRecord& line, const LineList& list2,
    const uint64_t* numbers2, const LineIndex& index, uint32_t head)
{
    // The header needs the size of the whole set, so the chain is walked once to add it up and
    // again to write it. Both walks must cover the same entries, or a reader would look for the
    // next header in the wrong place.
    uint64_t size = set_size(number, line, list2, numbers2, index, head);
    write_record_header(out, number, size);
    write_set(&out->out, number, line, list2, numbers2, index, head);
    out->bytes += size;
}

// file2's side in memory: one block of records, read whole.
struct SideInMemory {
    // Stays open as long as the list is in use, because the records' text lies in its storage.
    RecordReader reader;
    uint64_t* numbers;
    LineList list;
};

bool load_side(const ScratchFile& file, SideInMemory* side)
{
    *side = SideInMemory {};
    // Set before the first return, so that release_side can be called however far loading got.
    side->reader.file = NO_FILE;
    uint64_t lines = file.records;
    // The byte count has to stay below SIZE_MAX, or the + 1 for the reader's buffer below would
    // wrap to zero.
    if (file.bytes >= SIZE_MAX || lines > SIZE_MAX / sizeof(LineRecord))
        return false;
    // The extra element keeps the request above zero for an empty side, where malloc may return
    // null and pass for a lack of storage.
    side->numbers = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines + 1) * sizeof(uint64_t)));
    side->list.records = static_cast<LineRecord*>(std::malloc(static_cast<size_t>(lines + 1) * sizeof(LineRecord)));
    if (side->numbers == nullptr || side->list.records == nullptr)
        return false;
    // The buffer is larger than the file's contents, so one read can bring in the whole side and
    // every record stays valid at once.
    if (!open_record_reader(file, 0, file.bytes, static_cast<size_t>(file.bytes) + 1, &side->reader))
        return false;
    size_t got = 0;
    // A single call has to deliver every line the file counted; fewer means the side is not whole,
    // and comparing it would report false differences.
    if (!next_line_records(&side->reader, side->numbers, side->list.records, static_cast<size_t>(lines), &got)
        || got != lines)
        return false;
    side->list.line_count = static_cast<int64_t>(lines);
    return true;
}

void release_side(SideInMemory* side)
{
    close_record_reader(&side->reader);
    std::free(side->numbers);
    std::free(side->list.records);
    *side = SideInMemory {};
}

// Parallel arrays for one batch: element i of each belongs to the same line. `heads` is filled
// only when the batch is looked up in an index.
struct Batch {
    uint64_t* numbers;
    LineRecord* records;
    uint32_t* heads;
    size_t most;
};

bool allocate_batch(size_t batch_size, Batch* batch)
{
    // Each record takes at least its header, so a batch cannot hold more than this: a batch size
    // of ten headers gives eleven slots. The extra one also keeps the allocations above zero.
    batch->most = batch_size / RECORD_HEADER_SIZE + 1;
    batch->numbers = static_cast<uint64_t*>(std::malloc(batch->most * sizeof(uint64_t)));
    batch->records = static_cast<LineRecord*>(std::malloc(batch->most * sizeof(LineRecord)));
    batch->heads = static_cast<uint32_t*>(std::malloc(batch->most * sizeof(uint32_t)));
    return batch->numbers != nullptr && batch->records != nullptr && batch->heads != nullptr;
}

void release_batch(Batch* batch)
{
    std::free(batch->numbers);
    std::free(batch->records);
    std::free(batch->heads);
    *batch = Batch {};
}

// A side read back a batch of records at a time; false, with nothing
// left to release, when there is no storage or the side cannot be read.
bool open_batches(const PartitionPlan& plan, const ScratchFile& side, Batch* batch, RecordReader* reader)
{
    // The reader is opened only once the batch has its storage, so a failure on either side leaves
    // just the batch to free.
    if (allocate_batch(plan.batch_size, batch) && open_record_reader(side, 0, side.bytes, plan.batch_size, reader))
        return true;
    release_batch(batch);
    return false;
}

void close_batches(Batch* batch, RecordReader* reader)
{
    close_record_reader(reader);
    release_batch(batch);
}

// file1's side goes past the index of file2's side a batch at a time:
// sets and unique1 entries in file1 order.
bool stream_past_index(Comparer* comparer, const ScratchFile& side1, const SideInMemory& side2,
    const LineIndex& index)
{
    RecordReader reader;
    Batch batch = {};
    if (!open_batches(*comparer->plan, side1, &batch, &reader))
        return false;
    bool ok = true;
    size_t got = 0;
    // The loop ends in two ways: a read error leaves `ok` false, the end of the side leaves it
    // true with `got` at 0.
    while ((ok = next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)) && got > 0) {
        // Only a view of the batch in the form look_up_lines takes; it owns nothing and is good
        // until the next read.
        LineList lines = {InputBytes {}, batch.records, static_cast<int64_t>(got), nullptr, 0};
        look_up_lines(index, lines, side2.list, comparer->plan->comparer_threads, batch.heads);
        for (size_t i = 0; i < got; i++) {
            uint32_t head = batch.heads[i];
            // A blank line goes into no report.
            if (head == BLANK_LINE)
                continue;
            if (head == NO_LINE)
                put_single_entry(&comparer->outputs[UNIQUE1], batch.numbers[i], batch.records[i]);
            else
                put_set(&comparer->outputs[COMMON], batch.numbers[i], batch.records[i], side2.list, side2.numbers,
                    index, head);
        }
    }
    close_batches(&batch, &reader);
    return ok;
}

// Each partition's entries start a new run in every output.
bool start_runs(Comparer* comparer)
{
    for (int report = 0; report < REPORT_COUNT; report++) {
        // Line numbers rise within a partition, but the next one may begin with a lower number.
        // The boundary keeps each run in order.
        if (!start_run(&comparer->runs[report], &comparer->outputs[report]))
            return false;
    }
    return true;
}

bool outputs_written(const Comparer& comparer)
{
    // The put functions return nothing, so their failures are collected here, once per partition.
    // Bytes still in a buffer have yet to be written and can fail later.
    for (const ScratchFile& output : comparer.outputs) {
        if (output.out.failed)
            return false;
    }
    return true;
}

// file2's side indexed in memory, file1's streamed past it, then file2's
// lines that matched nothing.
bool compare_in_memory(Comparer* comparer, Partition* partition)
{
    if (!start_runs(comparer))
        return false;
    const PartitionPlan& plan = *comparer->plan;
    SideInMemory side2;
    // Zeroed so that release_index below has defined fields even when load_side fails and the
    // index is never built. side2 needs no such care: load_side runs first and clears it.
    LineIndex index = {};
    bool ok = load_side(partition->sides[SIDE2], &side2)
        && build_index(side2.list, comparer->key, plan.comparer_threads, &index)
        && stream_past_index(comparer, partition->sides[SIDE1], side2, index);
    // Has to wait until the whole of file1's side has gone past, since any of its batches can
    // still mark a match.
    for (int64_t i = 0; ok && i < side2.list.line_count; i++) {
        if (!was_matched(index, static_cast<uint64_t>(i)))
            put_single_entry(&comparer->outputs[UNIQUE2], side2.numbers[i], side2.list.records[i]);
    }
    release_index(&index);
    release_side(&side2);
    // Gives the disk space back before the next partition is compared.
    remove_partition_files(partition);
    return ok && outputs_written(*comparer);
}

// One group of equal file2 lines: the first of them to match against, and
// the entries of all of them, as records in file2 order, written once.
struct Group {
    // The group's own copy of the text: the batch it came from is overwritten by the next read.
    char* text;
    LineRecord line;
    uint64_t hash;
    ScratchFile entries;
    // Set once a file1 line has used the group; the groups left unset go to unique2.
    bool matched;
};

struct Groups {
    Group group[GROUP_FILES_MAX];
    int count;
};

Group* find_group(Groups* groups, const LineRecord& line, uint64_t hash)
{
    for (int i = 0; i < groups->count; i++) {
        Group* group = &groups->group[i];
        // The hash only saves text comparisons. Different lines can share one, so lines_match has
        // the last word.
        if (group->hash == hash && lines_match(group->line, line))
            return group;
    }
    return nullptr;
}

// The caller makes sure that a slot is free. The new group has no entries yet, not even for
// `line`.
Group* add_group(Groups* groups, const LineRecord& line, uint64_t hash, size_t buffer_size)
{
    Group* group = &groups->group[groups->count];
    *group = Group {};
    group->text = static_cast<char*>(std::malloc(std::max<size_t>(static_cast<size_t>(line.length), 1)));
    if (group->text == nullptr)
        return nullptr;
    std::memcpy(group->text, line.text, static_cast<size_t>(line.length));
    group->line = LineRecord {group->text, line.length};
    group->hash = hash;
    // Counted before its file is created, so that release_groups frees the text if that fails.
    groups->count++;
    if (!create_scratch_file(SCRATCH_GROUP, buffer_size, &group->entries))
        return nullptr;
    return group;
}

void release_groups(Groups* groups)
{
    for (int i = 0; i < groups->count; i++) {
        remove_scratch_file(&groups->group[i].entries);
        std::free(groups->group[i].text);
    }
    groups->count = 0;
}

// `too_many` is no error: file2's side has more different lines than there are group files, and
// the caller compares it another way.
enum class GroupStatus { ok, too_many, failed };

// Sorts file2's side into its groups' files.
GroupStatus gather_groups(const Comparer& comparer, const ScratchFile& side2, Groups* groups)
{
    const PartitionPlan& plan = *comparer.plan;
    RecordReader reader;
    Batch batch = {};
    if (!allocate_batch(plan.batch_size, &batch)
        || !open_record_reader(side2, 0, side2.bytes, plan.batch_size, &reader)) {
        release_batch(&batch);
        return GroupStatus::failed;
    }
    GroupStatus status = GroupStatus::ok;
    size_t got = 0;
    while (status == GroupStatus::ok && next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)
        && got > 0) {
        for (size_t i = 0; status == GroupStatus::ok && i < got; i++) {
            uint64_t hash = line_hash(batch.records[i], comparer.key);
            Group* group = find_group(groups, batch.records[i], hash);
            // A new group's first line also reaches the last branch, because add_group has set
            // `group` by then. Lines a, b, a give two groups: a's file holds the first and third
            // records, b's the second.
            if (group == nullptr && groups->count == GROUP_FILES_MAX)
                status = GroupStatus::too_many;
            else if (group == nullptr
                && (group = add_group(groups, batch.records[i], hash, plan.buffers.partition_write)) == nullptr)
                status = GroupStatus::failed;
            else
                put_single_entry(&group->entries, batch.numbers[i], batch.records[i]);
        }
    }
    // The loop ends alike at the end of the side and on a read error; only this flag tells them
    // apart. An error outranks `too_many`.
    if (reader.failed)
        status = GroupStatus::failed;
    close_record_reader(&reader);
    release_batch(&batch);
    for (int i = 0; i < groups->count; i++) {
        // finish_scratch_file stands first so that it runs for every group whatever the status. A
        // failure here replaces only `ok`, so `too_many` still reaches the caller.
        if (!finish_scratch_file(&groups->group[i].entries) && status == GroupStatus::ok)
            status = GroupStatus::failed;
    }
    return status;
}

// The group's entries into `out`: their bodies alone inside a set, or as
// records of their own.
bool copy_group(const Group& group, bool as_records, size_t buffer_size, ScratchFile* out)
{
    RecordReader reader;
    if (!open_record_reader(group.entries, 0, group.entries.bytes, buffer_size, &reader))
        return false;
    uint64_t number = 0, size = 0;
    bool ok = true;
    while (ok && next_record_header(&reader, &number, &size)) {
        // Inside a set the one header already written covers all the bodies, so the entries' own
        // headers are left out.
        if (as_records)
            write_record_header(out, number, size);
        out->bytes += size;
        ok = copy_record_body(&reader, size, &out->out);
    }
    // A false return from next_record_header can be the end or an error, so the reader is asked as
    // well.
    ok = ok && !reader.failed;
    close_record_reader(&reader);
    return ok;
}

uint64_t entries_size(const Group& group)
{
    // What copy_group adds to a set: three records with bodies of 20 bytes take 60 bytes and three
    // headers in the file, and 60 remain.
    return group.entries.bytes - group.entries.records * RECORD_HEADER_SIZE;
}

bool stream_past_groups(Comparer* comparer, const ScratchFile& side1, Groups* groups)
{
    const PartitionPlan& plan = *comparer->plan;
    RecordReader reader;
    Batch batch = {};
    if (!open_batches(plan, side1, &batch, &reader))
        return false;
    bool ok = true;
    size_t got = 0;
    ScratchFile* sets = &comparer->outputs[COMMON];
    while (ok && (ok = next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)) && got > 0) {
        for (size_t i = 0; ok && i < got; i++) {
            const LineRecord& line = batch.records[i];
            Group* group = find_group(groups, line, line_hash(line, comparer->key));
            if (group == nullptr) {
                put_single_entry(&comparer->outputs[UNIQUE1], batch.numbers[i], line);
                continue;
            }
            // The size announced is file1's own entry plus the group's bodies, exactly what the
            // next two calls write.
            write_record_header(
                sets, batch.numbers[i], entry_size(true, batch.numbers[i], line) + entries_size(*group));
            put_entry(sets, true, batch.numbers[i], line);
            // The group's file is read again for each file1 line that matches it, so memory use
            // stays at one read buffer however long the set is.
            ok = copy_group(*group, false, plan.buffers.merge_read, sets);
            group->matched = true;
        }
    }
    close_batches(&batch, &reader);
    return ok;
}

// A partition too large for memory that no hash bits divide: its few
// groups of equal lines are each written once to a scratch file and
// copied into every set that needs them, so a line repeated without end
// still fits. Unmatched groups go to unique2 a run each, since their
// lines interleave.
bool compare_in_groups(Comparer* comparer, Partition* partition)
{
    Groups* groups = static_cast<Groups*>(std::calloc(1, sizeof(Groups)));
    if (groups == nullptr)
        return false;
    GroupStatus gathered = gather_groups(*comparer, partition->sides[SIDE2], groups);
    // Nothing has gone to the outputs and no run has started, so the in-memory comparison can
    // begin afresh from the partition's files, which are still there. It goes ahead although the
    // estimate is over the budget.
    if (gathered == GroupStatus::too_many) {
        release_groups(groups);
        std::free(groups);
        return compare_in_memory(comparer, partition);
    }
    bool ok = gathered == GroupStatus::ok && start_runs(comparer)
        && stream_past_groups(comparer, partition->sides[SIDE1], groups);
    ScratchFile* unique2 = &comparer->outputs[UNIQUE2];
    bool first_run = true;
    for (int i = 0; ok && i < groups->count; i++) {
        if (groups->group[i].matched)
            continue;
        if (!first_run)
            ok = start_run(&comparer->runs[UNIQUE2], unique2);
        first_run = false;
        ok = ok && copy_group(groups->group[i], true, comparer->plan->buffers.merge_read, unique2);
    }
    release_groups(groups);
    std::free(groups);
    remove_partition_files(partition);
    return ok && outputs_written(*comparer);
}

} // namespace

bool create_outputs(Comparer* comparer)
{
    for (int report = 0; report < REPORT_COUNT; report++) {
        // On a failure the outputs made so far stay, for release_comparer to remove.
        if (!create_scratch_file(OUTPUT_KINDS[report], comparer->plan->buffers.output_write, &comparer->outputs[report]))
            return false;
    }
    return true;
}

// A partition whose file2 side is over the budget is split again with
// other hash bits, as often as it takes; otherwise it is compared. One
// that a split could not shrink is one group of equal lines, or a few,
// which no hash bits divide.
bool compare_partition(Comparer* comparer, Partition* partition, int level, bool divisible)
{
    const PartitionPlan& plan = *comparer->plan;
    const ScratchFile& side2 = partition->sides[SIDE2];
    uint64_t lines2 = side2.records;
    // Only file2's side counts towards the need, since file1's is streamed whatever its size.
    uint64_t need = partition_need(plan, side2.bytes, lines2);
    if (need <= plan.budget)
        return compare_in_memory(comparer, partition);
    // A single line cannot be divided, and the level limit bounds the recursion even when each
    // split takes away only a few lines.
    if (!divisible || level + 1 >= MAX_SPLIT_LEVELS || lines2 < 2)
        return compare_in_groups(comparer, partition);
    int count = partitions_for(plan, need, 2, plan.comparer_fan_out);
    Partition* partitions = create_partitions(count, plan.buffers.partition_write);
    // Both sides are spread with the same key and count, so equal lines meet in the same new
    // partition. The key changes with the level, because the hash bits that brought these lines
    // together would not separate them.
    uint64_t key = split_key(comparer->key, level + 1);
    bool ok = partitions != nullptr
        && spread_partition_again(partition->sides[SIDE1], plan.batch_size, SpreadTarget {partitions, count, SIDE1, key})
        && spread_partition_again(partition->sides[SIDE2], plan.batch_size, SpreadTarget {partitions, count, SIDE2, key});
    // The new partitions hold every line needed by now, so the old files go before the recursion
    // rather than staying on disk through it.
    remove_partition_files(partition);
    for (int i = 0; ok && i < count; i++)
        ok = compare_partition(comparer, &partitions[i], level + 1, partitions[i].sides[SIDE2].records < lines2);
    // Also removes the files of partitions that were not reached after a failure.
    remove_partitions(partitions, count);
    return ok;
}

void release_comparer(Comparer* comparer)
{
    for (int report = 0; report < REPORT_COUNT; report++) {
        remove_scratch_file(&comparer->outputs[report]);
        release_runs(&comparer->runs[report]);
    }
}
