#include "partition_spread.h"

#include <algorithm>
#include <cstdlib>

#include "line_rules.h"

namespace {

// Indexed by side, so the order must follow SIDE1, SIDE2.
const char SIDE_KINDS[SIDE_COUNT] = {SCRATCH_FILE1_PARTITION, SCRATCH_FILE2_PARTITION};

// The partition files written at once share this much buffer between
// them, each taking at least the smallest size and at most the plan's.
constexpr size_t PARTITION_WRITE_BUFFERS_TOTAL = 16 << 20;
constexpr size_t PARTITION_WRITE_BUFFER_SIZE_MIN = 32 * 1024;

// The plan's limit is applied last and so may go below the minimum. With 64 partitions, 128 files
// share 16 MB and get 128 KB each; with 512 the share of 16 KB is raised to 32 KB; a `largest` of
// 4096 gives 4096 in both cases.
size_t partition_buffer_size(int count, size_t largest)
{
    size_t share = PARTITION_WRITE_BUFFERS_TOTAL / (static_cast<size_t>(count) * SIDE_COUNT);
    return std::min(std::max(share, PARTITION_WRITE_BUFFER_SIZE_MIN), largest);
}

bool spread_list_serially(LineList* list, const SpreadTarget& target, InputTally* tally)
{
    bool written = true;
    ListReader reader = list_reader(*list);
    uint64_t number;
    LineRecord line;
    while (written && next_listed_line(&reader, &number, &line))
        written = spread_line(target.partitions, target.count, target.side, target.key, number, line);
    *tally = list_tally(*list);
    bool cut = input_was_cut(list->input);
    release_line_list(list);
    return written && !cut;
}

bool spread_stream_serially(InputFile* file, const PartitionPlan& plan, const SpreadTarget& target, InputTally* tally)
{
    InputStream stream;
    if (open_spread_input(file, &stream, plan) != InputStatus::ok)
        return false;
    LineRecord line;
    LineStatus status;
    uint64_t number = 0;
    bool written = true;
    while (written && (status = next_input_line(&stream, &line)) == LineStatus::line) {
        tally->bytes += line.length;
        if (line_has_content(line))
            written = spread_line(target.partitions, target.count, target.side, target.key, number, line);
        number++;
    }
    tally->line_count = static_cast<int64_t>(number);
    tally->mark = stream.mark;
    close_input_stream(&stream);
    close_input_file(file);
    return written && status == LineStatus::end;
}

} // namespace

// The high bits of the hash spread the lines evenly over the partitions.
int partition_of(const LineRecord& line, uint64_t key, int count)
{
    // The hash's top 32 bits are scaled as a fraction of 2^32, so the result stays below `count`
    // without a division. For top bits 0x80000000 and 3 partitions, the product 0x180000000 shifts
    // down to 1.
    return static_cast<int>(((line_hash(line, key) >> 32) * static_cast<uint64_t>(count)) >> 32);
}

void remove_partition_files(Partition* partition)
{
    for (ScratchFile& side : partition->sides)
        remove_scratch_file(&side);
}

void remove_partitions(Partition* partitions, int count)
{
    for (int i = 0; partitions != nullptr && i < count; i++)
        remove_partition_files(&partitions[i]);
    std::free(partitions);
}

Partition* create_partitions(int count, size_t largest)
{
    size_t buffer_size = partition_buffer_size(count, largest);
    // Zeroed, because a failure below removes all `count` partitions, including those whose files
    // were not yet created.
    Partition* partitions = static_cast<Partition*>(std::calloc(static_cast<size_t>(count), sizeof(Partition)));
    if (partitions == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        for (int side = 0; side < SIDE_COUNT; side++) {
            if (!create_scratch_file(SIDE_KINDS[side], buffer_size, &partitions[i].sides[side])) {
                remove_partitions(partitions, count);
                return nullptr;
            }
        }
    }
    return partitions;
}

bool finish_side(Partition* partitions, int count, int side)
{
    bool written = true;
    for (int i = 0; i < count; i++)
        written = finish_scratch_file(&partitions[i].sides[side]) && written;
    return written;
}

bool spread_line(Partition* partitions, int count, int side, uint64_t key, uint64_t number, const LineRecord& line)
{
    ScratchFile* file = &partitions[partition_of(line, key, count)].sides[side];
    write_line_record(file, number, line);
    return !file->out.failed;
}

InputStatus open_spread_input(InputFile* file, InputStream* stream, const PartitionPlan& plan)
{
    if (file->file == NO_FILE) {
        InputStatus opened = open_input_file(file->path, file);
        if (opened != InputStatus::ok)
            return opened;
    }
    return open_input_stream_on(file, stream, plan.buffers.input_read, plan.longest_line);
}

bool spread_input_serially(InputSource input, const PartitionPlan& plan, const SpreadTarget& target, InputTally* tally)
{
    *tally = InputTally {};
    bool spread = input.list == nullptr ? spread_stream_serially(input.file, plan, target, tally)
                                        : spread_list_serially(input.list, target, tally);
    return finish_side(target.partitions, target.count, target.side) && spread;
}

bool spread_partition_again(const ScratchFile& from, size_t batch_size, const SpreadTarget& target)
{
    RecordReader reader;
    if (!open_record_reader(from, 0, from.bytes, batch_size, &reader))
        return false;
    // A record takes at least its header, which bounds how many fit in a batch; the extra one
    // keeps the arrays from being empty when the batch is smaller than a header.
    size_t most = batch_size / RECORD_HEADER_SIZE + 1;
    uint64_t* numbers = static_cast<uint64_t*>(std::malloc(most * sizeof(uint64_t)));
    LineRecord* lines = static_cast<LineRecord*>(std::malloc(most * sizeof(LineRecord)));
    bool ok = numbers != nullptr && lines != nullptr;
    size_t got = 0;
    // A failed read clears `ok`, while a read that gets nothing leaves it set and ends the loop as
    // success.
    while (ok && (ok = next_line_records(&reader, numbers, lines, most, &got)) && got > 0) {
        for (size_t i = 0; ok && i < got; i++)
            ok = spread_line(target.partitions, target.count, target.side, target.key, numbers[i], lines[i]);
    }
    std::free(numbers);
    std::free(lines);
    close_record_reader(&reader);
    return finish_side(target.partitions, target.count, target.side) && ok;
}
