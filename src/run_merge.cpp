#include "run_merge.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr size_t FIRST_CAPACITY = 64;
// The runs of one merge share this much buffer, each taking at least the
// smallest size and at most the one given.
constexpr size_t MERGE_READ_BUFFERS_TOTAL = 16 << 20;
constexpr size_t MERGE_READ_BUFFER_SIZE_MIN = 16 * 1024;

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
    size_t share = MERGE_READ_BUFFERS_TOTAL / count;
    size_t buffer_size = std::min(std::max(share, MERGE_READ_BUFFER_SIZE_MIN), largest);
    size_t opened = 0;
    for (; ok && opened < count; opened++) {
        const Run& run = runs[opened];
        ok = open_record_reader(*run.file, run.start, run.end - run.start, buffer_size, &cursors[opened].reader)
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

// One step: the runs merged a group of `fan_out` at a time into `into`,
// each group a run of the step.
bool merge_step(const Runs& runs, size_t fan_out, const MergeBuffers& buffers, ScratchFile* into, Runs* merged)
{
    bool ok = create_scratch_file(SCRATCH_MERGE, buffers.write, into);
    for (size_t first = 0; ok && first < runs.count; first += fan_out) {
        size_t count = std::min(runs.count - first, fan_out);
        uint64_t start = into->bytes;
        ok = merge_group(runs.run + first, count, buffers.read, into, &into->out)
            && add_run(merged, Run {into, start, into->bytes});
    }
    return finish_scratch_file(into) && ok;
}

} // namespace

bool add_run(Runs* runs, Run run)
{
    if (runs->count == runs->capacity) {
        size_t larger = runs->capacity == 0 ? FIRST_CAPACITY : runs->capacity * 2;
        Run* grown = static_cast<Run*>(std::realloc(runs->run, larger * sizeof(Run)));
        if (grown == nullptr)
            return false;
        runs->run = grown;
        runs->capacity = larger;
    }
    runs->run[runs->count++] = run;
    return true;
}

bool start_run(Runs* runs, const ScratchFile* file)
{
    return add_run(runs, Run {file, file->bytes, file->bytes});
}

void end_runs(Runs* runs)
{
    for (size_t i = 0; i < runs->count; i++) {
        Run* run = &runs->run[i];
        bool next_in_file = i + 1 < runs->count && runs->run[i + 1].file == run->file;
        run->end = next_in_file ? runs->run[i + 1].start : run->file->bytes;
    }
}

void release_runs(Runs* runs)
{
    std::free(runs->run);
    *runs = Runs {};
}

bool merge_runs(Runs* runs, size_t fan_out, const MergeBuffers& buffers, OutputStream* out)
{
    ScratchFile steps[2] = {};
    ScratchFile* from = nullptr;
    int turn = 0;
    bool ok = true;
    while (ok && runs->count > fan_out) {
        ScratchFile* into = &steps[turn];
        Runs merged = {};
        ok = merge_step(*runs, fan_out, buffers, into, &merged);
        if (from != nullptr)
            remove_scratch_file(from);
        release_runs(runs);
        *runs = merged;
        from = into;
        turn = 1 - turn;
    }
    ok = ok && (runs->count == 0 || merge_group(runs->run, runs->count, buffers.read, nullptr, out));
    release_runs(runs);
    for (ScratchFile& step : steps)
        remove_scratch_file(&step);
    return ok;
}
