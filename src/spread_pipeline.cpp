// Spreading in batches, with threads: the DOS program, which has none to
// spare, links platform/dos/dos_no_spread_pipeline.cpp in its place.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "line_rules.h"
#include "partition_spread.h"
#include "worker_pool.h"

namespace {

// Lines on their way to the partitions, a batch at a time: the threads
// first hash a range of the batch each, then each writes out the lines of
// its own partitions, so every partition file keeps its lines in order.
struct SpreadBatch {
    char* text; // copies of streamed lines, which last only to the next read
    size_t text_used;
    size_t text_capacity;
    uint64_t* numbers;
    LineRecord* lines;
    int* targets;
    size_t count;
    size_t most;
};

struct SpreadWork {
    SpreadBatch* batch;
    SpreadTarget target;
};

bool allocate_spread_batch(size_t batch_size, bool copies_text, SpreadBatch* batch)
{
    *batch = SpreadBatch {};
    batch->most = batch_size / RECORD_HEADER_SIZE + 1;
    batch->text_capacity = copies_text ? batch_size : 0;
    batch->text = copies_text ? static_cast<char*>(std::malloc(batch_size)) : nullptr;
    batch->numbers = static_cast<uint64_t*>(std::malloc(batch->most * sizeof(uint64_t)));
    batch->lines = static_cast<LineRecord*>(std::malloc(batch->most * sizeof(LineRecord)));
    batch->targets = static_cast<int*>(std::malloc(batch->most * sizeof(int)));
    return (!copies_text || batch->text != nullptr) && batch->numbers != nullptr && batch->lines != nullptr
        && batch->targets != nullptr;
}

void release_spread_batch(SpreadBatch* batch)
{
    std::free(batch->text);
    std::free(batch->numbers);
    std::free(batch->lines);
    std::free(batch->targets);
    *batch = SpreadBatch {};
}

void hash_batch_range(void* context, int share, int shares)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    SpreadBatch* batch = work->batch;
    uint64_t begin = 0, end = 0;
    share_range(batch->count, share, shares, &begin, &end);
    for (uint64_t i = begin; i < end; i++)
        batch->targets[i] = partition_of(batch->lines[i], work->target.key, work->target.count);
}

void write_batch_partitions(void* context, int share, int shares)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    const SpreadBatch* batch = work->batch;
    const SpreadTarget& target = work->target;
    for (size_t i = 0; i < batch->count; i++) {
        int partition = batch->targets[i];
        if (partition % shares == share)
            write_line_record(&target.partitions[partition].sides[target.side], batch->numbers[i], batch->lines[i]);
    }
}

bool side_failed(const SpreadTarget& target)
{
    for (int i = 0; i < target.count; i++) {
        if (target.partitions[i].sides[target.side].out.failed)
            return true;
    }
    return false;
}

// Writes out the batch and empties it; false once a partition file failed.
bool spread_batch(SpreadWork* work, int threads)
{
    SpreadBatch* batch = work->batch;
    if (batch->count > 0) {
        run_shares(threads, hash_batch_range, work);
        run_shares(threads, write_batch_partitions, work);
    }
    batch->count = 0;
    batch->text_used = 0;
    return !side_failed(work->target);
}

// An input being read into batches; a line with content that did not
// fit the last batch is held for the next one.
struct BatchReader {
    InputStream stream;
    InputTally* tally;
    uint64_t number; // of the next line
    LineRecord held;
    bool holding;
    LineStatus status;
};

bool reader_done(const BatchReader& reader)
{
    return !reader.holding && reader.status != LineStatus::line;
}

// A held line too long for any batch, which must wait until the batches
// before it are written.
bool holds_long_line(const BatchReader& reader, const SpreadBatch& batch)
{
    return reader.holding && static_cast<uint64_t>(reader.held.length) > batch.text_capacity;
}

// Fills the batch until it is full, the input ends or a line too long for
// it comes.
void read_batch(BatchReader* reader, SpreadBatch* batch)
{
    batch->count = 0;
    batch->text_used = 0;
    for (;;) {
        if (!reader->holding) {
            reader->status = next_input_line(&reader->stream, &reader->held);
            if (reader->status != LineStatus::line)
                return;
            reader->tally->bytes += reader->held.length;
            if (!line_has_content(reader->held)) {
                reader->number++;
                continue;
            }
            reader->holding = true;
        }
        size_t length = static_cast<size_t>(reader->held.length);
        if (batch->count == batch->most || length > batch->text_capacity - batch->text_used)
            return;
        std::memcpy(batch->text + batch->text_used, reader->held.text, length);
        batch->numbers[batch->count] = reader->number++;
        batch->lines[batch->count] = LineRecord {batch->text + batch->text_used, length};
        batch->text_used += length;
        batch->count++;
        reader->holding = false;
    }
}

// Streamed batches go through three steps at once: a thread for each
// input read reads its next batch while the others hash the batch before
// it and write out the one before that. One job takes every input spread
// at once, since a job started from a job's share runs on one thread.
enum Stage { STAGE_READ = 0, STAGE_HASH = 1, STAGE_WRITE = 2, STAGE_COUNT = 3 };

// An input being read and spread.
struct StreamSpread {
    InputFile* file;
    BatchReader reader;
    SpreadBatch batches[STAGE_COUNT];
    SpreadWork work[STAGE_COUNT]; // each on a batch of its own
    bool reading;
    bool written;
};

struct SpreadPipeline {
    StreamSpread* inputs;
    int count;
};

void pipeline_step(void* context, int share, int shares)
{
    SpreadPipeline* pipeline = static_cast<SpreadPipeline*>(context);
    if (share < pipeline->count) {
        StreamSpread* input = &pipeline->inputs[share];
        if (input->reading)
            read_batch(&input->reader, input->work[STAGE_READ].batch);
        return;
    }
    for (int i = 0; i < pipeline->count; i++) {
        int writer = share - pipeline->count, writers = shares - pipeline->count;
        hash_batch_range(&pipeline->inputs[i].work[STAGE_HASH], writer, writers);
        write_batch_partitions(&pipeline->inputs[i].work[STAGE_WRITE], writer, writers);
    }
}

bool open_stream_spread(
    InputFile* file, const PartitionPlan& plan, const SpreadTarget& target, InputTally* tally, StreamSpread* input)
{
    *tally = InputTally {};
    input->file = file;
    input->reader.tally = tally;
    input->reader.status = LineStatus::line;
    input->written = true;
    for (int stage = 0; stage < STAGE_COUNT; stage++) {
        input->work[stage] = SpreadWork {&input->batches[stage], target};
        input->written
            = allocate_spread_batch(plan.spread_batch_size, true, &input->batches[stage]) && input->written;
    }
    if (open_spread_input(file, &input->reader.stream, plan) != InputStatus::ok) {
        input->reader.stream.file = NO_FILE;
        input->reader.status = LineStatus::unreadable;
        input->written = false;
    }
    return input->written;
}

// Whether the input goes on in the next step. A held line too long for
// a batch goes straight to its partition once the batches before it are
// written, between two steps.
bool prepare_step(StreamSpread* input)
{
    BatchReader* reader = &input->reader;
    for (;;) {
        bool busy = input->work[STAGE_HASH].batch->count > 0 || input->work[STAGE_WRITE].batch->count > 0;
        input->reading = input->written && !reader_done(*reader) && !holds_long_line(*reader, input->batches[0]);
        if (input->reading || busy)
            return true;
        if (!input->written || reader_done(*reader))
            return false;
        const SpreadTarget& target = input->work[STAGE_WRITE].target;
        input->written
            = spread_line(target.partitions, target.count, target.side, target.key, reader->number++, reader->held);
        reader->holding = false;
    }
}

// Written, hashed and read batches each move on a step.
void finish_step(StreamSpread* input)
{
    input->written = input->written && !side_failed(input->work[STAGE_WRITE].target);
    SpreadBatch* emptied = input->work[STAGE_WRITE].batch;
    emptied->count = 0;
    input->work[STAGE_WRITE].batch = input->work[STAGE_HASH].batch;
    input->work[STAGE_HASH].batch = input->work[STAGE_READ].batch;
    input->work[STAGE_READ].batch = emptied;
}

bool close_stream_spread(StreamSpread* input)
{
    for (SpreadBatch& batch : input->batches)
        release_spread_batch(&batch);
    InputTally* tally = input->reader.tally;
    tally->line_count = static_cast<int64_t>(input->reader.number);
    tally->mark = input->reader.stream.mark;
    if (input->reader.stream.file != NO_FILE)
        close_input_stream(&input->reader.stream);
    close_input_file(input->file);
    const SpreadTarget& target = input->work[STAGE_READ].target;
    return finish_side(target.partitions, target.count, target.side) && input->written
        && input->reader.status == LineStatus::end;
}

// Spreads `count` streamed inputs at once, on `threads` threads besides
// their readers.
void spread_streams(StreamSpread* inputs, int count, int threads)
{
    SpreadPipeline pipeline = {inputs, count};
    for (;;) {
        bool active = false;
        for (int i = 0; i < count; i++)
            active = prepare_step(&inputs[i]) || active;
        if (!active)
            return;
        for (int i = 0; i < count; i++)
            inputs[i].work[STAGE_READ].batch->count = 0;
        run_shares(count + threads, pipeline_step, &pipeline);
        for (int i = 0; i < count; i++)
            finish_step(&inputs[i]);
    }
}

// A list already in memory goes in batches too, its texts where they are,
// and is released after.
bool spread_list(LineList* list, SpreadWork* work, int threads, InputTally* tally)
{
    SpreadBatch* batch = work->batch;
    bool written = true;
    ListReader reader = list_reader(*list);
    while (written && next_listed_line(&reader, &batch->numbers[batch->count], &batch->lines[batch->count])) {
        if (++batch->count == batch->most)
            written = spread_batch(work, threads);
    }
    written = written && spread_batch(work, threads);
    *tally = list_tally(*list);
    // A mapped file cut meanwhile gave NULs for its lost pages.
    bool cut = input_was_cut(list->input);
    release_line_list(list);
    return written && !cut;
}

// An input spread alone, with every thread.
bool spread_one_input(const PartitionPlan& plan, InputSource input, const SpreadTarget& target, InputTally* tally)
{
    int threads = plan.threads;
    if (input.list == nullptr) {
        StreamSpread stream = {};
        if (open_stream_spread(input.file, plan, target, tally, &stream))
            spread_streams(&stream, 1, std::max(threads - 1, 1));
        return close_stream_spread(&stream);
    }
    *tally = InputTally {};
    SpreadBatch batch = {};
    SpreadWork work = {&batch, target};
    bool spread
        = allocate_spread_batch(plan.spread_batch_size, false, &batch) && spread_list(input.list, &work, threads, tally);
    release_spread_batch(&batch);
    return finish_side(target.partitions, target.count, target.side) && spread;
}

// Both inputs are spread side by side when both are files to stream, with
// a thread to read each and one at least to hash and write; a FIFO named
// twice must be read once after the other, as in memory.
bool may_spread_side_by_side(const PartitionPlan& plan, InputSource input1, InputSource input2, int count)
{
    return is_open_regular_file(input1) && is_open_regular_file(input2) && SIDE_COUNT * count <= plan.open_files
        && plan.threads > SIDE_COUNT;
}

} // namespace

PartitionStatus spread_inputs(const PartitionPlan& plan, uint64_t key, InputSource input1, InputSource input2,
    Partition* partitions, int count, InputTally* tally1, InputTally* tally2)
{
    uint64_t first_key = split_key(key, 0);
    SpreadTarget targets[SIDE_COUNT] = {{partitions, count, SIDE1, first_key}, {partitions, count, SIDE2, first_key}};
    bool spread1 = false, spread2 = false;
    if (may_spread_side_by_side(plan, input1, input2, count)) {
        StreamSpread streams[SIDE_COUNT] = {};
        InputTally* tallies[SIDE_COUNT] = {tally1, tally2};
        InputFile* files[SIDE_COUNT] = {input1.file, input2.file};
        bool opened = true;
        for (int side = 0; side < SIDE_COUNT; side++) {
            opened = open_stream_spread(files[side], plan, targets[side], tallies[side], &streams[side]) && opened;
        }
        if (opened)
            spread_streams(streams, SIDE_COUNT, std::max(plan.threads - SIDE_COUNT, 1));
        spread1 = close_stream_spread(&streams[SIDE1]);
        spread2 = close_stream_spread(&streams[SIDE2]);
    } else {
        spread1 = spread_one_input(plan, input1, targets[SIDE1], tally1);
        spread2 = spread1 && spread_one_input(plan, input2, targets[SIDE2], tally2);
    }
    if (!spread1)
        return PartitionStatus::file1_failed;
    return spread2 ? PartitionStatus::ok : PartitionStatus::file2_failed;
}
