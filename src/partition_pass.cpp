#include "partition_pass.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "input_stream.h"
#include "line_index.h"
#include "line_rules.h"
#include "partition_files.h"
#include "platform.h"
#include "report_format.h"
#include "worker_pool.h"

namespace {

// Each split uses other hash bits; past this many a part is compared as it
// is (a part that many splits could not shrink is one group of equal lines).
// The DOS build, whose few handles allow only a small fan-out, takes more.
#ifndef PAIRSIFT_MAX_SPLIT_LEVELS
#define PAIRSIFT_MAX_SPLIT_LEVELS 6
#endif
constexpr int MAX_SPLIT_LEVELS = PAIRSIFT_MAX_SPLIT_LEVELS;
// The buffers' sizes under a large budget; a smaller budget takes a
// share of itself for each (DOS has a few hundred KB in all), down to the
// smallest.
constexpr size_t PART_WRITE_BUFFER_SIZE = 256 * 1024;
// The partition files written at once share this much buffer between
// them, each taking at least the smallest size.
constexpr size_t PART_WRITE_BUFFERS_TOTAL = 16 << 20;
constexpr size_t PART_WRITE_BUFFER_SIZE_MIN = 32 * 1024;
constexpr size_t OUTPUT_WRITE_BUFFER_SIZE = 1 << 20;
constexpr size_t MERGE_READ_BUFFER_SIZE = 256 * 1024;
// The runs of one merge share this much buffer, each taking at least the
// smallest size.
constexpr size_t MERGE_READ_BUFFERS_TOTAL = 16 << 20;
constexpr size_t MERGE_READ_BUFFER_SIZE_MIN = 16 * 1024;
constexpr uint64_t BUDGET_SHARE_PER_BUFFER = 16;
constexpr size_t SMALLEST_BUFFER_SIZE = 4096;

struct BufferSizes {
    size_t part_write;
    size_t output_write;
    size_t merge_read;
    size_t input_read;
    size_t line_sample;
};
// file1's part goes past the index in batches of a share of the budget.
constexpr size_t BATCH_SIZE_MIN = 256;
constexpr size_t BATCH_SIZE_MAX = 8 << 20;
// Storage per file1 line of a batch: its number, record and lookup.
constexpr uint64_t BATCH_BYTES_PER_LINE = 8 + sizeof(LineRecord) + 4;
// Before a split, a regular file's lines are guessed from its first bytes,
// taken as this much shorter than they look, and never as shorter than
// the shortest guess; a split too coarse is mended by splitting again.
constexpr size_t LINE_SAMPLE_SIZE = 64 * 1024;
constexpr uint64_t SHORTEST_LINE_GUESS = 8;
constexpr uint64_t LINE_GUESS_MARGIN = 2;

enum Side { SIDE1 = 0, SIDE2 = 1, SIDE_COUNT = 2 };
enum Output { OUT_SETS = 0, OUT_UNIQUE1 = 1, OUT_UNIQUE2 = 2, OUTPUT_COUNT = 3 };
const char OUTPUT_KINDS[OUTPUT_COUNT] = {SCRATCH_SETS, SCRATCH_UNIQUE1, SCRATCH_UNIQUE2};
const char SIDE_KINDS[SIDE_COUNT] = {SCRATCH_FILE1_PART, SCRATCH_FILE2_PART};
// Each level of splits keeps its partitions' files until they are done,
// and every one is on the list of files a stopped run removes.
// A part that no hash bits divide holds few groups of equal lines; each
// group's file2 entries get a scratch file of their own. More groups than
// this are compared in memory after all.
constexpr int GROUP_FILES_MAX = 16;
constexpr int MAX_FAN_OUT = (MAX_TEMPORARY_FILES - 16 - MAX_WORKERS * (GROUP_FILES_MAX + OUTPUT_COUNT + 2))
    / (SIDE_COUNT * MAX_SPLIT_LEVELS * MAX_WORKERS);
// Fewer than two partitions a level would never divide an input.
static_assert(MAX_FAN_OUT >= 2, "the list of temporary files is too short for the partitioned path");

// One partition: file1's lines and file2's lines that hash to it.
struct Part {
    ScratchFile sides[SIDE_COUNT];
};

// Where each partition's entries start in an output file; each run is in
// line order, and a run ends where the next starts.
struct RunList {
    uint64_t* starts;
    size_t count;
    size_t capacity;
};

struct Pass {
    uint64_t key;
    PartitionSettings settings;
    int open_files; // as given, before the fan-out is bounded
    size_t batch_size;
    size_t spread_batch_size;
    BufferSizes buffers;
    ScratchFile outputs[OUTPUT_COUNT];
    RunList runs[OUTPUT_COUNT];
};

uint64_t split_key(uint64_t key, int level)
{
    return key ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(level + 1));
}

// The high bits of the hash spread the lines evenly over `parts`.
int part_of(const LineRecord& line, uint64_t key, int parts)
{
    return static_cast<int>(((line_hash(line, key) >> 32) * static_cast<uint64_t>(parts)) >> 32);
}

uint64_t partition_need(const Pass& pass, uint64_t bytes, uint64_t lines)
{
    return bytes + lines * PARTITION_BYTES_PER_LINE + pass.batch_size;
}

// Enough parts for each to fit, within the fan-out.
int parts_for(const Pass& pass, uint64_t need, int least)
{
    uint64_t budget = pass.settings.budget > 0 ? pass.settings.budget : 1;
    uint64_t parts = need / budget + 1;
    if (parts < static_cast<uint64_t>(least))
        parts = static_cast<uint64_t>(least);
    return parts > static_cast<uint64_t>(pass.settings.fan_out) ? pass.settings.fan_out : static_cast<int>(parts);
}

void remove_parts(Part* parts, int count)
{
    for (int i = 0; parts != nullptr && i < count; i++) {
        for (ScratchFile& side : parts[i].sides)
            remove_scratch_file(&side);
    }
    std::free(parts);
}

// A share of `total` for each of `count` buffers, within [least, most].
size_t buffer_share(size_t total, size_t count, size_t least, size_t most)
{
    size_t share = total / (count > 0 ? count : 1);
    return share < least ? least : share > most ? most : share;
}

size_t part_buffer_size(int count)
{
    return buffer_share(PART_WRITE_BUFFERS_TOTAL, static_cast<size_t>(count) * SIDE_COUNT,
        PART_WRITE_BUFFER_SIZE_MIN, PART_WRITE_BUFFER_SIZE);
}

// `count` partitions with both their files created, each buffer at most
// `largest`; null when any fails.
Part* create_parts(int count, size_t largest)
{
    size_t buffer_size = part_buffer_size(count);
    if (buffer_size > largest)
        buffer_size = largest;
    Part* parts = static_cast<Part*>(std::calloc(static_cast<size_t>(count), sizeof(Part)));
    if (parts == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        for (int side = 0; side < SIDE_COUNT; side++) {
            if (!create_scratch_file(SIDE_KINDS[side], buffer_size, &parts[i].sides[side])) {
                remove_parts(parts, count);
                return nullptr;
            }
        }
    }
    return parts;
}

bool finish_side(Part* parts, int count, int side)
{
    bool written = true;
    for (int i = 0; i < count; i++)
        written = finish_scratch_file(&parts[i].sides[side]) && written;
    return written;
}

// Adds a line with content to its partition; false once that file failed.
bool spread_line(Part* parts, int count, int side, uint64_t key, uint64_t number, const LineRecord& line)
{
    ScratchFile* file = &parts[part_of(line, key, count)].sides[side];
    write_line_record(file, number, line);
    return !file->out.failed;
}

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
    Part* parts;
    int count;
    int side;
    uint64_t key;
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

void hash_batch_range(void* context, int part, int parts)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    SpreadBatch* batch = work->batch;
    uint64_t begin = 0, end = 0;
    part_range(batch->count, part, parts, &begin, &end);
    for (uint64_t i = begin; i < end; i++)
        batch->targets[i] = part_of(batch->lines[i], work->key, work->count);
}

void write_batch_parts(void* context, int part, int parts)
{
    SpreadWork* work = static_cast<SpreadWork*>(context);
    const SpreadBatch* batch = work->batch;
    for (size_t i = 0; i < batch->count; i++) {
        int target = batch->targets[i];
        if (target % parts == part)
            write_line_record(&work->parts[target].sides[work->side], batch->numbers[i], batch->lines[i]);
    }
}

bool side_failed(const SpreadWork& work)
{
    for (int i = 0; i < work.count; i++) {
        if (work.parts[i].sides[work.side].out.failed)
            return true;
    }
    return false;
}

// Writes out the batch and empties it; false once a partition file failed.
bool spread_batch(SpreadWork* work, int threads)
{
    SpreadBatch* batch = work->batch;
    if (batch->count > 0) {
        run_parts(threads, hash_batch_range, work);
        run_parts(threads, write_batch_parts, work);
    }
    batch->count = 0;
    batch->text_used = 0;
    return !side_failed(*work);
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
// at once, since a job started from a job's part runs on one thread.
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

// An input not opened before (a pipe or FIFO) is opened now, its turn come.
InputStatus open_spread_input(InputFile* file, InputStream* stream, size_t read_size)
{
    if (file->file == NO_FILE) {
        InputStatus opened = open_input_file(file->path, file);
        if (opened != InputStatus::ok)
            return opened;
    }
    return open_input_stream_on(file, stream, read_size);
}

void pipeline_step(void* context, int part, int parts)
{
    SpreadPipeline* pipeline = static_cast<SpreadPipeline*>(context);
    if (part < pipeline->count) {
        StreamSpread* input = &pipeline->inputs[part];
        if (input->reading)
            read_batch(&input->reader, input->work[STAGE_READ].batch);
        return;
    }
    for (int i = 0; i < pipeline->count; i++) {
        hash_batch_range(&pipeline->inputs[i].work[STAGE_HASH], part - pipeline->count, parts - pipeline->count);
        write_batch_parts(&pipeline->inputs[i].work[STAGE_WRITE], part - pipeline->count, parts - pipeline->count);
    }
}

bool open_stream_spread(InputFile* file, size_t read_size, const SpreadWork& work, size_t batch_size,
    InputTally* tally, StreamSpread* input)
{
    *tally = InputTally {};
    input->file = file;
    input->reader.tally = tally;
    input->reader.status = LineStatus::line;
    input->written = true;
    for (int stage = 0; stage < STAGE_COUNT; stage++) {
        input->work[stage] = work;
        input->work[stage].batch = &input->batches[stage];
        input->written = allocate_spread_batch(batch_size, true, &input->batches[stage]) && input->written;
    }
    if (open_spread_input(file, &input->reader.stream, read_size) != InputStatus::ok) {
        input->reader.stream.file = NO_FILE;
        input->reader.status = LineStatus::unreadable;
        input->written = false;
    }
    return input->written;
}

// Whether the input takes part in the next step. A held line too long for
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
        const SpreadWork& work = input->work[STAGE_WRITE];
        input->written = spread_line(work.parts, work.count, work.side, work.key, reader->number++, reader->held);
        reader->holding = false;
    }
}

// Written, hashed and read batches each move on a step.
void finish_step(StreamSpread* input)
{
    input->written = input->written && !side_failed(input->work[STAGE_WRITE]);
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
    const SpreadWork& work = input->work[STAGE_READ];
    return finish_side(work.parts, work.count, work.side) && input->written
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
        run_parts(count + threads, pipeline_step, &pipeline);
        for (int i = 0; i < count; i++)
            finish_step(&inputs[i]);
    }
}

// A list already in memory, read a few lines at a time: from its records,
// or from its bytes when it kept none.
constexpr size_t LIST_LINES_AT_ONCE = 64;

struct ListReader {
    LineCursor cursor;
    LineRecord room[LIST_LINES_AT_ONCE];
    const LineRecord* lines;
    size_t count, taken;
    uint64_t number; // the number of lines[taken]
};

ListReader list_reader(const LineList& list)
{
    ListReader reader = {};
    reader.cursor = line_cursor(list, 0);
    return reader;
}

// The next line with content and its number; false after the last.
bool next_listed_line(ListReader* reader, uint64_t* number, LineRecord* line)
{
    for (;;) {
        for (; reader->taken < reader->count; reader->taken++, reader->number++) {
            if (line_has_content(reader->lines[reader->taken])) {
                *number = reader->number++;
                *line = reader->lines[reader->taken++];
                return true;
            }
        }
        reader->count = next_lines(&reader->cursor, reader->room, LIST_LINES_AT_ONCE, &reader->lines);
        reader->taken = 0;
        if (reader->count == 0)
            return false;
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
    tally->line_count = list->line_count;
    tally->bytes = list->input.size;
    tally->mark = list->input.mark;
    release_line_list(list);
    return written;
}

// One side of a partition spread again over `count` smaller ones.
bool spread_part(const Pass& pass, const ScratchFile& from, Part* parts, int count, int side, uint64_t key)
{
    RecordReader reader;
    if (!open_record_reader(from, 0, from.bytes, pass.batch_size, &reader))
        return false;
    size_t most = pass.batch_size / RECORD_HEADER_SIZE + 1;
    uint64_t* numbers = static_cast<uint64_t*>(std::malloc(most * sizeof(uint64_t)));
    LineRecord* lines = static_cast<LineRecord*>(std::malloc(most * sizeof(LineRecord)));
    bool ok = numbers != nullptr && lines != nullptr;
    size_t got = 0;
    while (ok && (ok = next_line_records(&reader, numbers, lines, most, &got)) && got > 0) {
        for (size_t i = 0; ok && i < got; i++)
            ok = spread_line(parts, count, side, key, numbers[i], lines[i]);
    }
    std::free(numbers);
    std::free(lines);
    close_record_reader(&reader);
    return finish_side(parts, count, side) && ok;
}

// Adds `item` at the end of a growing array; false without storage, the
// array then unchanged.
template <typename Item>
bool append_item(Item** items, size_t* count, size_t* capacity, Item item)
{
    if (*count == *capacity) {
        size_t larger = *capacity == 0 ? 64 : *capacity * 2;
        Item* grown = static_cast<Item*>(std::realloc(*items, larger * sizeof(Item)));
        if (grown == nullptr)
            return false;
        *items = grown;
        *capacity = larger;
    }
    (*items)[(*count)++] = item;
    return true;
}

bool add_run_start(RunList* runs, uint64_t start)
{
    return append_item(&runs->starts, &runs->count, &runs->capacity, start);
}

size_t decimal_length(uint64_t value)
{
    char digits[DECIMAL_DIGITS_MAX];
    return format_decimal(static_cast<int64_t>(value), digits);
}

// The bytes format_entry makes of the line, exactly.
uint64_t entry_size(bool opens_set, uint64_t number, const LineRecord& line)
{
    return (opens_set ? LINE_END_SIZE : 0) + decimal_length(number) + 1 + match_length(line) + LINE_END_SIZE;
}

void put_entry(ScratchFile* out, bool opens_set, uint64_t number, const LineRecord& line)
{
    write_entry(&out->out, opens_set, number, line);
    out->bytes += entry_size(opens_set, number, line);
}

void put_single_entry(ScratchFile* out, uint64_t number, const LineRecord& line)
{
    write_record_header(out, number, entry_size(false, number, line));
    put_entry(out, false, number, line);
}

// A file1 line's set: the line, then each of its matches in file2 order.
void put_set(ScratchFile* out, uint64_t number, const LineRecord& line, const LineList& list2,
    const uint64_t* numbers2, const LineIndex& index, uint32_t head, uint8_t* matched)
{
    uint64_t size = entry_size(true, number, line);
    for (uint32_t next = head; next != NO_LINE; next = next_in_group(index, next))
        size += entry_size(false, numbers2[next - 1], list2.records[next - 1]);
    write_record_header(out, number, size);
    put_entry(out, true, number, line);
    for (uint32_t next = head; next != NO_LINE; next = next_in_group(index, next)) {
        put_entry(out, false, numbers2[next - 1], list2.records[next - 1]);
        matched[next - 1] = 1;
    }
}

// file2's part in memory: one block of records, read whole.
struct PartInMemory {
    RecordReader reader;
    uint64_t* numbers;
    LineList list;
};

bool load_part(const ScratchFile& file, PartInMemory* part)
{
    *part = PartInMemory {};
    part->reader.file = NO_FILE;
    uint64_t lines = file.records;
    if (file.bytes >= SIZE_MAX || lines > SIZE_MAX / sizeof(LineRecord))
        return false;
    part->numbers = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(lines + 1) * sizeof(uint64_t)));
    part->list.records = static_cast<LineRecord*>(std::malloc(static_cast<size_t>(lines + 1) * sizeof(LineRecord)));
    if (part->numbers == nullptr || part->list.records == nullptr)
        return false;
    if (!open_record_reader(file, 0, file.bytes, static_cast<size_t>(file.bytes) + 1, &part->reader))
        return false;
    size_t got = 0;
    if (!next_line_records(&part->reader, part->numbers, part->list.records, static_cast<size_t>(lines), &got)
        || got != lines)
        return false;
    part->list.line_count = static_cast<int64_t>(lines);
    return true;
}

void release_part(PartInMemory* part)
{
    close_record_reader(&part->reader);
    std::free(part->numbers);
    std::free(part->list.records);
    *part = PartInMemory {};
}

struct Batch {
    uint64_t* numbers;
    LineRecord* records;
    uint32_t* heads;
    size_t most;
};

bool allocate_batch(size_t batch_size, Batch* batch)
{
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

// A part read back a batch of records at a time; false, with nothing
// left to release, when there is no storage or the part cannot be read.
bool open_batches(const Pass& pass, const ScratchFile& part, Batch* batch, RecordReader* reader)
{
    if (allocate_batch(pass.batch_size, batch) && open_record_reader(part, 0, part.bytes, pass.batch_size, reader))
        return true;
    release_batch(batch);
    return false;
}

void close_batches(Batch* batch, RecordReader* reader)
{
    close_record_reader(reader);
    release_batch(batch);
}

// file1's part goes past the index of file2's part a batch at a time:
// sets and unique1 entries in file1 order, then the unmatched file2 lines.
bool stream_past_index(Pass* pass, const ScratchFile& file1_part, const PartInMemory& part2, const LineIndex& index,
    uint8_t* matched)
{
    RecordReader reader;
    Batch batch = {};
    if (!open_batches(*pass, file1_part, &batch, &reader))
        return false;
    bool ok = true;
    size_t got = 0;
    while ((ok = next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)) && got > 0) {
        LineList lines = {InputBytes {}, batch.records, static_cast<int64_t>(got), nullptr, 0};
        look_up_lines(index, lines, part2.list, pass->settings.workers, batch.heads);
        for (size_t i = 0; i < got; i++) {
            uint32_t head = batch.heads[i];
            if (head == BLANK_LINE)
                continue;
            if (head == NO_LINE)
                put_single_entry(&pass->outputs[OUT_UNIQUE1], batch.numbers[i], batch.records[i]);
            else
                put_set(&pass->outputs[OUT_SETS], batch.numbers[i], batch.records[i], part2.list, part2.numbers,
                    index, head, matched);
        }
    }
    close_batches(&batch, &reader);
    return ok;
}

// Each partition's entries start a new run in every output.
bool start_runs(Pass* pass)
{
    for (int output = 0; output < OUTPUT_COUNT; output++) {
        if (!add_run_start(&pass->runs[output], pass->outputs[output].bytes))
            return false;
    }
    return true;
}

bool outputs_written(const Pass& pass)
{
    for (const ScratchFile& output : pass.outputs) {
        if (output.out.failed)
            return false;
    }
    return true;
}

bool compare_part(Pass* pass, Part* part)
{
    if (!start_runs(pass))
        return false;
    PartInMemory part2;
    LineIndex index = {};
    uint8_t* matched = nullptr;
    bool ok = load_part(part->sides[SIDE2], &part2)
        && build_index(part2.list, pass->key, pass->settings.workers, &index)
        && (matched = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(part2.list.line_count) + 1, 1)))
            != nullptr
        && stream_past_index(pass, part->sides[SIDE1], part2, index, matched);
    for (int64_t i = 0; ok && i < part2.list.line_count; i++) {
        if (!matched[i])
            put_single_entry(&pass->outputs[OUT_UNIQUE2], part2.numbers[i], part2.list.records[i]);
    }
    std::free(matched);
    release_index(&index);
    release_part(&part2);
    for (ScratchFile& side : part->sides)
        remove_scratch_file(&side);
    return ok && outputs_written(*pass);
}

// One group of equal file2 lines: the first of them to match against, and
// the entries of all of them, as records in file2 order, written once.
struct Group {
    char* text;
    LineRecord line;
    uint64_t hash;
    ScratchFile entries;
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
        if (group->hash == hash && lines_match(group->line, line))
            return group;
    }
    return nullptr;
}

Group* add_group(Groups* groups, const LineRecord& line, uint64_t hash, size_t buffer_size)
{
    Group* group = &groups->group[groups->count];
    *group = Group {};
    group->text = static_cast<char*>(std::malloc(line.length > 0 ? static_cast<size_t>(line.length) : 1));
    if (group->text == nullptr)
        return nullptr;
    std::memcpy(group->text, line.text, static_cast<size_t>(line.length));
    group->line = LineRecord {group->text, line.length};
    group->hash = hash;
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

enum class GroupStatus { ok, too_many, failed };

// Sorts file2's part into its groups' files.
GroupStatus gather_groups(const Pass& pass, const ScratchFile& file2_part, Groups* groups)
{
    RecordReader reader;
    Batch batch = {};
    if (!allocate_batch(pass.batch_size, &batch)
        || !open_record_reader(file2_part, 0, file2_part.bytes, pass.batch_size, &reader)) {
        release_batch(&batch);
        return GroupStatus::failed;
    }
    GroupStatus status = GroupStatus::ok;
    size_t got = 0;
    while (status == GroupStatus::ok && next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)
        && got > 0) {
        for (size_t i = 0; status == GroupStatus::ok && i < got; i++) {
            uint64_t hash = line_hash(batch.records[i], pass.key);
            Group* group = find_group(groups, batch.records[i], hash);
            if (group == nullptr && groups->count == GROUP_FILES_MAX)
                status = GroupStatus::too_many;
            else if (group == nullptr && (group = add_group(groups, batch.records[i], hash, pass.buffers.part_write)) == nullptr)
                status = GroupStatus::failed;
            else
                put_single_entry(&group->entries, batch.numbers[i], batch.records[i]);
        }
    }
    if (reader.failed)
        status = GroupStatus::failed;
    close_record_reader(&reader);
    release_batch(&batch);
    for (int i = 0; i < groups->count; i++) {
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
        if (as_records)
            write_record_header(out, number, size);
        out->bytes += size;
        ok = copy_record_body(&reader, size, &out->out);
    }
    ok = ok && !reader.failed;
    close_record_reader(&reader);
    return ok;
}

uint64_t entries_size(const Group& group)
{
    return group.entries.bytes - group.entries.records * RECORD_HEADER_SIZE;
}

bool stream_past_groups(Pass* pass, const ScratchFile& file1_part, Groups* groups)
{
    RecordReader reader;
    Batch batch = {};
    if (!open_batches(*pass, file1_part, &batch, &reader))
        return false;
    bool ok = true;
    size_t got = 0;
    ScratchFile* sets = &pass->outputs[OUT_SETS];
    while (ok && (ok = next_line_records(&reader, batch.numbers, batch.records, batch.most, &got)) && got > 0) {
        for (size_t i = 0; ok && i < got; i++) {
            const LineRecord& line = batch.records[i];
            Group* group = find_group(groups, line, line_hash(line, pass->key));
            if (group == nullptr) {
                put_single_entry(&pass->outputs[OUT_UNIQUE1], batch.numbers[i], line);
                continue;
            }
            write_record_header(sets, batch.numbers[i], entry_size(true, batch.numbers[i], line) + entries_size(*group));
            put_entry(sets, true, batch.numbers[i], line);
            ok = copy_group(*group, false, pass->buffers.merge_read, sets);
            group->matched = true;
        }
    }
    close_batches(&batch, &reader);
    return ok;
}

// A part too large for memory that no hash bits divide: its few groups of
// equal lines are each written once to a scratch file and copied into
// every set that needs them, so a line repeated without end still fits.
// Unmatched groups go to unique2 a run each, since their lines interleave.
bool compare_part_in_groups(Pass* pass, Part* part)
{
    Groups* groups = static_cast<Groups*>(std::calloc(1, sizeof(Groups)));
    if (groups == nullptr)
        return false;
    GroupStatus gathered = gather_groups(*pass, part->sides[SIDE2], groups);
    if (gathered == GroupStatus::too_many) {
        release_groups(groups);
        std::free(groups);
        return compare_part(pass, part);
    }
    bool ok = gathered == GroupStatus::ok && start_runs(pass)
        && stream_past_groups(pass, part->sides[SIDE1], groups);
    bool first_run = true;
    for (int i = 0; ok && i < groups->count; i++) {
        if (groups->group[i].matched)
            continue;
        if (!first_run)
            ok = add_run_start(&pass->runs[OUT_UNIQUE2], pass->outputs[OUT_UNIQUE2].bytes);
        first_run = false;
        ok = ok && copy_group(groups->group[i], true, pass->buffers.merge_read, &pass->outputs[OUT_UNIQUE2]);
    }
    release_groups(groups);
    std::free(groups);
    for (ScratchFile& side : part->sides)
        remove_scratch_file(&side);
    return ok && outputs_written(*pass);
}

// A partition whose file2 part is over the budget is split again with
// other hash bits, as often as it takes; otherwise it is compared. A part
// that a split could not shrink is one group of equal lines, or a few,
// which no hash bits divide.
bool solve_part(Pass* pass, Part* part, int level, bool divisible)
{
    const ScratchFile& file2_part = part->sides[SIDE2];
    uint64_t lines2 = file2_part.records;
    uint64_t need = partition_need(*pass, file2_part.bytes, lines2);
    if (need <= pass->settings.budget)
        return compare_part(pass, part);
    if (!divisible || level + 1 >= MAX_SPLIT_LEVELS || lines2 < 2)
        return compare_part_in_groups(pass, part);
    int count = parts_for(*pass, need, 2);
    Part* parts = create_parts(count, pass->buffers.part_write);
    uint64_t key = split_key(pass->key, level + 1);
    bool ok = parts != nullptr && spread_part(*pass, part->sides[SIDE1], parts, count, SIDE1, key)
        && spread_part(*pass, part->sides[SIDE2], parts, count, SIDE2, key);
    for (ScratchFile& side : part->sides)
        remove_scratch_file(&side);
    for (int i = 0; ok && i < count; i++)
        ok = solve_part(pass, &parts[i], level + 1, parts[i].sides[SIDE2].records < lines2);
    remove_parts(parts, count);
    return ok;
}

// One run of an output file: a partition's entries, in line order.
struct Run {
    const ScratchFile* file;
    uint64_t start;
    uint64_t end;
};

struct Runs {
    Run* run;
    size_t count;
    size_t capacity;
};

bool add_run(Runs* runs, Run run)
{
    return append_item(&runs->run, &runs->count, &runs->capacity, run);
}

// The runs of one output file, each ending where the next one starts.
bool add_runs_of(const ScratchFile& file, const RunList& starts, Runs* runs)
{
    for (size_t i = 0; i < starts.count; i++) {
        uint64_t end = i + 1 < starts.count ? starts.starts[i + 1] : file.bytes;
        if (!add_run(runs, Run {&file, starts.starts[i], end}))
            return false;
    }
    return true;
}

// One run being merged: its reader and the header of its next record.
struct RunCursor {
    RecordReader reader;
    uint64_t number;
    uint64_t size;
    bool has_record;
};

bool advance(RunCursor* cursor)
{
    cursor->has_record = next_record_header(&cursor->reader, &cursor->number, &cursor->size);
    return !cursor->reader.failed;
}

// The runs that still hold records, as a heap on their next numbers: the
// least on top, so each record costs a few steps however many runs merge.
// Each entry holds its run's next number, so the steps stay in the heap.
struct HeapEntry {
    uint64_t number;
    RunCursor* cursor;
};

struct RunHeap {
    HeapEntry* entry;
    size_t count;
};

// Moves the entry at `at` down to its place, shifting the lesser child up
// at each step.
void sift_down(RunHeap* heap, size_t at)
{
    HeapEntry moved = heap->entry[at];
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= heap->count)
            break;
        if (child + 1 < heap->count && heap->entry[child + 1].number < heap->entry[child].number)
            child++;
        if (moved.number <= heap->entry[child].number)
            break;
        heap->entry[at] = heap->entry[child];
        at = child;
    }
    heap->entry[at] = moved;
}

// Merges `count` runs by number into `out`: as records again when
// `tagged` is set, else the bodies alone.
bool merge_group(const Run* runs, size_t count, size_t largest, ScratchFile* tagged, OutputStream* out)
{
    RunCursor* cursors = static_cast<RunCursor*>(std::calloc(count, sizeof(RunCursor)));
    RunHeap heap = {static_cast<HeapEntry*>(std::calloc(count, sizeof(HeapEntry))), 0};
    bool ok = cursors != nullptr && heap.entry != nullptr;
    size_t buffer_size = buffer_share(MERGE_READ_BUFFERS_TOTAL, count, MERGE_READ_BUFFER_SIZE_MIN, MERGE_READ_BUFFER_SIZE);
    if (buffer_size > largest)
        buffer_size = largest;
    size_t opened = 0;
    for (; ok && opened < count; opened++) {
        const Run& run = runs[opened];
        ok = open_record_reader(*run.file, run.start, run.end - run.start, buffer_size,
                 &cursors[opened].reader)
            && advance(&cursors[opened]);
        if (ok && cursors[opened].has_record)
            heap.entry[heap.count++] = HeapEntry {cursors[opened].number, &cursors[opened]};
    }
    for (size_t i = heap.count; ok && i-- > 0;)
        sift_down(&heap, i);
    while (ok && !out->failed && heap.count > 0) {
        RunCursor* least = heap.entry[0].cursor;
        if (tagged != nullptr) {
            write_record_header(tagged, least->number, least->size);
            tagged->bytes += least->size;
        }
        ok = copy_record_body(&least->reader, least->size, out) && advance(least);
        if (!least->has_record)
            heap.entry[0] = heap.entry[--heap.count];
        else
            heap.entry[0].number = least->number;
        sift_down(&heap, 0);
    }
    for (size_t i = 0; i < opened; i++)
        close_record_reader(&cursors[i].reader);
    std::free(cursors);
    std::free(heap.entry);
    return ok && !out->failed;
}

// Each worker compares partitions of its own into output files of its own.
struct Worker {
    Pass pass;
};

// The pass and its workers, and what each output's merge needs.
struct Comparison {
    Pass* pass;
    Worker* workers;
    int worker_count;
    Part* parts;
    int part_count;
    std::atomic<int> next_part;
    std::atomic<bool> failed;
    ReportFiles* report_files;
    OutputStream* reports[OUTPUT_COUNT];
    bool merged[OUTPUT_COUNT];
};

// Merges every worker's runs of one output into the report, first in
// steps of at most fan-out runs at a time while there are more; each step
// writes to one merge file and reads the other.
bool merge_output(Comparison* comparison, int output, ScratchFile* steps)
{
    const BufferSizes& buffers = comparison->pass->buffers;
    Runs runs = {};
    bool ok = true;
    for (int i = 0; i < comparison->worker_count; i++) {
        Pass* pass = &comparison->workers[i].pass;
        ok = finish_scratch_file(&pass->outputs[output]) && add_runs_of(pass->outputs[output], pass->runs[output], &runs)
            && ok;
    }
    // The three outputs merge at once, each reading its runs through files
    // of their own.
    size_t fan_out = static_cast<size_t>(comparison->pass->open_files / OUTPUT_COUNT);
    if (fan_out < 2)
        fan_out = 2;
    ScratchFile* from = nullptr;
    int turn = 0;
    while (ok && runs.count > fan_out) {
        ScratchFile* into = &steps[turn];
        Runs merged = {};
        ok = create_scratch_file(SCRATCH_MERGE, buffers.output_write, into);
        for (size_t first = 0; ok && first < runs.count; first += fan_out) {
            size_t count = runs.count - first < fan_out ? runs.count - first : fan_out;
            uint64_t start = into->bytes;
            ok = merge_group(runs.run + first, count, buffers.merge_read, into, &into->out)
                && add_run(&merged, Run {into, start, into->bytes});
        }
        ok = finish_scratch_file(into) && ok;
        if (from != nullptr)
            remove_scratch_file(from);
        std::free(runs.run);
        runs = merged;
        from = into;
        turn = 1 - turn;
    }
    ok = ok && (runs.count == 0 || merge_group(runs.run, runs.count, buffers.merge_read, nullptr, comparison->reports[output]));
    std::free(runs.run);
    return ok;
}

// Outputs part, part + parts, ... of the three.
void merge_outputs(void* context, int part, int parts)
{
    Comparison* comparison = static_cast<Comparison*>(context);
    for (int output = part; output < OUTPUT_COUNT; output += parts) {
        ScratchFile steps[2] = {};
        comparison->merged[output] = merge_output(comparison, output, steps);
        for (ScratchFile& step : steps)
            remove_scratch_file(&step);
    }
}

void release_pass(Pass* pass)
{
    for (int output = 0; output < OUTPUT_COUNT; output++) {
        remove_scratch_file(&pass->outputs[output]);
        std::free(pass->runs[output].starts);
        pass->runs[output] = RunList {};
    }
}

// The average line length of a regular file's first bytes, less a margin.
uint64_t typical_line_length(InputFile* file, size_t sample_size)
{
    char* sample = static_cast<char*>(std::malloc(sample_size));
    int64_t got = sample != nullptr && rewind_input_file(file) ? read_some(file->file, sample, sample_size) : -1;
    uint64_t line_feeds = 0;
    for (int64_t i = 0; i < got; i++)
        line_feeds += sample[i] == '\n';
    std::free(sample);
    uint64_t length = got > 0 ? static_cast<uint64_t>(got) / (line_feeds + 1) / LINE_GUESS_MARGIN : 0;
    return length < SHORTEST_LINE_GUESS ? SHORTEST_LINE_GUESS : length;
}

bool is_open_regular_file(InputSource input)
{
    return input.list == nullptr && input.file->file != NO_FILE && input.file->info.kind == FileKind::regular;
}

// How many partitions the first split makes, from what is known of file2
// before it is read.
int first_part_count(const Pass& pass, InputSource input2)
{
    if (input2.list != nullptr)
        return parts_for(pass,
            partition_need(pass, input2.list->input.size + static_cast<uint64_t>(input2.list->line_count) * RECORD_HEADER_SIZE,
                static_cast<uint64_t>(input2.list->line_count)),
            1);
    if (!is_open_regular_file(input2))
        return pass.settings.fan_out;
    uint64_t size = input2.file->info.size;
    uint64_t lines = size / typical_line_length(input2.file, pass.buffers.line_sample);
    return parts_for(pass, partition_need(pass, size + lines * RECORD_HEADER_SIZE, lines), 1);
}

// Spreading takes place before any partition is compared, so its batches
// share what the partitions compared side by side will take: both inputs,
// three batches each, with their numbers, records and targets.
constexpr uint64_t SPREAD_BATCH_SHARE = 32;

size_t spread_batch_size_for(uint64_t budget, int side_by_side)
{
    uint64_t size = budget * static_cast<uint64_t>(side_by_side) / SPREAD_BATCH_SHARE;
    return size < BATCH_SIZE_MIN ? BATCH_SIZE_MIN : size > BATCH_SIZE_MAX ? BATCH_SIZE_MAX : static_cast<size_t>(size);
}

size_t buffer_size_for(uint64_t budget, size_t largest)
{
    uint64_t size = budget / BUDGET_SHARE_PER_BUFFER;
    return size < SMALLEST_BUFFER_SIZE ? SMALLEST_BUFFER_SIZE : size > largest ? largest : static_cast<size_t>(size);
}

BufferSizes buffer_sizes_for(uint64_t budget)
{
    return BufferSizes {buffer_size_for(budget, PART_WRITE_BUFFER_SIZE), buffer_size_for(budget, OUTPUT_WRITE_BUFFER_SIZE),
        buffer_size_for(budget, MERGE_READ_BUFFER_SIZE), buffer_size_for(budget, INPUT_STREAM_BUFFER_SIZE),
        buffer_size_for(budget, LINE_SAMPLE_SIZE)};
}

size_t batch_size_for(uint64_t budget)
{
    uint64_t size = budget / 8;
    return size < BATCH_SIZE_MIN ? BATCH_SIZE_MIN : size > BATCH_SIZE_MAX ? BATCH_SIZE_MAX : static_cast<size_t>(size);
}

// Workers take the next partition until none is left or one has failed.
void compare_parts_of_worker(void* context, int worker, int)
{
    Comparison* comparison = static_cast<Comparison*>(context);
    Pass* pass = &comparison->workers[worker].pass;
    bool ok = true;
    for (int output = 0; ok && output < OUTPUT_COUNT; output++)
        ok = create_scratch_file(OUTPUT_KINDS[output], pass->buffers.output_write, &pass->outputs[output]);
    while (ok && !comparison->failed.load()) {
        int part = comparison->next_part.fetch_add(1);
        if (part >= comparison->part_count)
            break;
        ok = solve_part(pass, &comparison->parts[part], 0, true);
    }
    if (!ok)
        comparison->failed.store(true);
}

// A pipeline needs a thread to read besides one to hash and write. A
// build whose pool has no more (DOS, whose code and data share one 64 KB
// segment) spreads each line as it is read or listed, and leaves the
// batches out.
constexpr bool SPREAD_IN_PIPELINE = MAX_WORKERS > SIDE_COUNT;

bool spread_list_serially(LineList* list, const SpreadWork& work, InputTally* tally)
{
    bool written = true;
    ListReader reader = list_reader(*list);
    uint64_t number;
    LineRecord line;
    while (written && next_listed_line(&reader, &number, &line))
        written = spread_line(work.parts, work.count, work.side, work.key, number, line);
    tally->line_count = list->line_count;
    tally->bytes = list->input.size;
    tally->mark = list->input.mark;
    release_line_list(list);
    return written;
}

bool spread_stream_serially(InputFile* file, size_t read_size, const SpreadWork& work, InputTally* tally)
{
    *tally = InputTally {};
    InputStream stream;
    if (open_spread_input(file, &stream, read_size) != InputStatus::ok)
        return false;
    LineRecord line;
    LineStatus status;
    uint64_t number = 0;
    bool written = true;
    while (written && (status = next_input_line(&stream, &line)) == LineStatus::line) {
        tally->bytes += line.length;
        if (line_has_content(line))
            written = spread_line(work.parts, work.count, work.side, work.key, number, line);
        number++;
    }
    tally->line_count = static_cast<int64_t>(number);
    tally->mark = stream.mark;
    close_input_stream(&stream);
    close_input_file(file);
    return written && status == LineStatus::end;
}

// An input spread alone, with every thread.
bool spread_one_input(const Pass& pass, InputSource input, Part* parts, int count, int side, InputTally* tally)
{
    SpreadWork work = {nullptr, parts, count, side, split_key(pass.key, 0)};
    int threads = pass.settings.workers;
    if (!SPREAD_IN_PIPELINE) {
        *tally = InputTally {};
        bool spread = input.list == nullptr ? spread_stream_serially(input.file, pass.buffers.input_read, work, tally)
                                            : spread_list_serially(input.list, work, tally);
        return finish_side(parts, count, side) && spread;
    }
    if (input.list == nullptr) {
        StreamSpread stream = {};
        if (open_stream_spread(input.file, pass.buffers.input_read, work, pass.spread_batch_size, tally, &stream))
            spread_streams(&stream, 1, threads > 1 ? threads - 1 : 1);
        return close_stream_spread(&stream);
    }
    *tally = InputTally {};
    SpreadBatch batch = {};
    work.batch = &batch;
    bool spread = allocate_spread_batch(pass.spread_batch_size, false, &batch)
        && spread_list(input.list, &work, threads, tally);
    release_spread_batch(&batch);
    return finish_side(parts, count, side) && spread;
}

// Both inputs are spread side by side when both are files to stream, with
// a thread to read each and one at least to hash and write; a FIFO named
// twice must be read once after the other, as in memory.
bool may_spread_side_by_side(InputSource input1, InputSource input2, int count, const Pass& pass)
{
    return is_open_regular_file(input1) && is_open_regular_file(input2) && SIDE_COUNT * count <= pass.open_files
        && pass.settings.workers > SIDE_COUNT && SPREAD_IN_PIPELINE;
}

PartitionStatus spread_inputs(const Pass& pass, InputSource input1, InputSource input2, Part* parts, int count,
    InputTally* tally1, InputTally* tally2)
{
    bool spread1 = false, spread2 = false;
    if (may_spread_side_by_side(input1, input2, count, pass)) {
        StreamSpread streams[SIDE_COUNT] = {};
        InputTally* tallies[SIDE_COUNT] = {tally1, tally2};
        InputFile* files[SIDE_COUNT] = {input1.file, input2.file};
        bool opened = true;
        for (int side = 0; side < SIDE_COUNT; side++) {
            SpreadWork work = {nullptr, parts, count, side, split_key(pass.key, 0)};
            opened = open_stream_spread(files[side], pass.buffers.input_read, work, pass.spread_batch_size, tallies[side],
                     &streams[side])
                && opened;
        }
        int threads = pass.settings.workers - SIDE_COUNT;
        if (opened)
            spread_streams(streams, SIDE_COUNT, threads < 1 ? 1 : threads);
        spread1 = close_stream_spread(&streams[SIDE1]);
        spread2 = close_stream_spread(&streams[SIDE2]);
    } else {
        spread1 = spread_one_input(pass, input1, parts, count, SIDE1, tally1);
        spread2 = spread1 && spread_one_input(pass, input2, parts, count, SIDE2, tally2);
    }
    if (!spread1)
        return PartitionStatus::file1_failed;
    return spread2 ? PartitionStatus::ok : PartitionStatus::file2_failed;
}

// Partitions are compared side by side, each worker within its share of
// the budget and with its own output files; the merges of the three
// outputs run side by side as well.
PartitionStatus compare_all_parts(Comparison* comparison, InputSource input1, InputSource input2, InputTally* tally1,
    InputTally* tally2, const char* file1, const char* file2)
{
    const Pass& pass = *comparison->pass;
    int count = first_part_count(pass, input2);
    // Few enough that both inputs can be spread at once; a part over the
    // budget is split again later.
    if (SIDE_COUNT * count > pass.open_files && pass.open_files >= SIDE_COUNT * 2)
        count = pass.open_files / SIDE_COUNT;
    Part* parts = create_parts(count, pass.buffers.part_write);
    if (parts == nullptr)
        return PartitionStatus::file1_failed;
    PartitionStatus status = spread_inputs(pass, input1, input2, parts, count, tally1, tally2);
    if (status != PartitionStatus::ok) {
        remove_parts(parts, count);
        return status;
    }
    comparison->parts = parts;
    comparison->part_count = count;
    run_parts(comparison->worker_count, compare_parts_of_worker, comparison);
    remove_parts(parts, count);
    if (comparison->failed.load())
        return PartitionStatus::reports_failed;
    // The reports are touched only now that both inputs are read.
    rewrite_report_files(comparison->report_files);
    OutputStream** reports = comparison->reports;
    if (tally1->mark != ByteOrderMark::NONE || tally2->mark != ByteOrderMark::NONE)
        write_utf8_marks(reports[OUT_UNIQUE1], reports[OUT_UNIQUE2], reports[OUT_SETS]);
    write_headers(file1, file2, reports[OUT_UNIQUE1], reports[OUT_UNIQUE2], reports[OUT_SETS]);
    int threads = comparison->pass->settings.workers;
    run_parts(threads < OUTPUT_COUNT ? threads : OUTPUT_COUNT, merge_outputs, comparison);
    for (bool merged : comparison->merged) {
        if (!merged)
            return PartitionStatus::reports_failed;
    }
    return PartitionStatus::ok;
}

} // namespace

PartitionStatus write_reports_in_partitions(InputSource input1, InputSource input2, const char* file1,
    const char* file2, uint64_t key, const PartitionSettings& settings, ReportFiles* reports, InputTally* tally1,
    InputTally* tally2)
{
    Pass pass = {};
    pass.key = key;
    pass.settings = settings;
    pass.open_files = settings.fan_out;
    if (pass.settings.fan_out < 2)
        pass.settings.fan_out = 2;
    if (pass.settings.fan_out > MAX_FAN_OUT)
        pass.settings.fan_out = MAX_FAN_OUT;
    int side_by_side = settings.side_by_side < 1 ? 1 : settings.side_by_side > MAX_WORKERS ? MAX_WORKERS
                                                                                          : settings.side_by_side;
    if (pass.settings.workers < 1)
        pass.settings.workers = 1;
    if (side_by_side > pass.settings.workers)
        side_by_side = pass.settings.workers;
    pass.batch_size = batch_size_for(settings.budget);
    pass.buffers = buffer_sizes_for(settings.budget);
    pass.spread_batch_size = spread_batch_size_for(settings.budget, side_by_side);
    *tally1 = InputTally {};
    *tally2 = InputTally {};
    Worker workers[MAX_WORKERS] = {};
    // Each worker's threads share the rest, and its splits the open files.
    for (int i = 0; i < side_by_side; i++) {
        workers[i].pass = pass;
        workers[i].pass.settings.workers = pass.settings.workers / side_by_side;
        int fan_out = pass.settings.fan_out / side_by_side;
        workers[i].pass.settings.fan_out = fan_out < 2 ? 2 : fan_out;
    }
    Comparison comparison;
    comparison.pass = &pass;
    comparison.workers = workers;
    comparison.worker_count = side_by_side;
    comparison.parts = nullptr;
    comparison.part_count = 0;
    comparison.next_part.store(0);
    comparison.failed.store(false);
    comparison.report_files = reports;
    comparison.reports[OUT_SETS] = &reports->streams[COMMON];
    comparison.reports[OUT_UNIQUE1] = &reports->streams[UNIQUE1];
    comparison.reports[OUT_UNIQUE2] = &reports->streams[UNIQUE2];
    for (bool& merged : comparison.merged)
        merged = false;
    PartitionStatus status = compare_all_parts(&comparison, input1, input2, tally1, tally2, file1, file2);
    for (int i = 0; i < side_by_side; i++)
        release_pass(&workers[i].pass);
    // Lists and files not yet spread when a step failed.
    if (input1.list != nullptr)
        release_line_list(input1.list);
    else
        close_input_file(input1.file);
    if (input2.list != nullptr)
        release_line_list(input2.list);
    else
        close_input_file(input2.file);
    return status;
}
