#include "partition_pass.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "partition_compare.h"
#include "partition_spread.h"
#include "report_format.h"
#include "run_merge.h"
#include "worker_pool.h"

namespace {

// Before the first split, a regular file's lines are guessed from its
// first bytes, taken as this much shorter than they look, and never as
// shorter than the shortest guess; a split too coarse is mended by
// splitting again.
constexpr uint64_t SHORTEST_LINE_GUESS = 8;
constexpr uint64_t LINE_GUESS_MARGIN = 2;
// The three outputs merge at once, each reading its runs through files
// of their own; fewer than two runs at a time would never end.
constexpr int LEAST_MERGE_FAN_OUT = 2;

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
    return std::max(length, SHORTEST_LINE_GUESS);
}

// How many partitions the first split makes, from what is known of file2
// before it is read; few enough that both inputs can be spread at once,
// since a partition over the budget is split again later.
int first_partition_count(const PartitionPlan& plan, InputSource input2)
{
    int count = plan.fan_out;
    if (input2.list != nullptr) {
        uint64_t lines = static_cast<uint64_t>(input2.list->line_count);
        count = partitions_for(plan, partition_need(plan, input2.list->input.size + lines * RECORD_HEADER_SIZE, lines),
            1, plan.fan_out);
    } else if (is_open_regular_file(input2)) {
        uint64_t size = input2.file->info.size;
        uint64_t lines = size / typical_line_length(input2.file, plan.buffers.line_sample);
        count = partitions_for(plan, partition_need(plan, size + lines * RECORD_HEADER_SIZE, lines), 1, plan.fan_out);
    }
    if (SIDE_COUNT * count > plan.open_files && plan.open_files >= SIDE_COUNT * 2)
        count = plan.open_files / SIDE_COUNT;
    return count;
}

// The partitions of the first split, taken in turn by the comparers side
// by side, each within its share of the budget and with its own outputs.
struct Schedule {
    Comparer comparers[MAX_WORKERS];
    int comparer_count;
    Partition* partitions;
    int count;
    std::atomic<int> next;
    std::atomic<bool> failed;
};

// Comparers take the next partition until none is left or one has failed.
void compare_in_turn(void* context, int comparer_index, int)
{
    Schedule* schedule = static_cast<Schedule*>(context);
    Comparer* comparer = &schedule->comparers[comparer_index];
    bool ok = create_outputs(comparer);
    while (ok && !schedule->failed.load()) {
        int next = schedule->next.fetch_add(1);
        if (next >= schedule->count)
            break;
        ok = compare_partition(comparer, &schedule->partitions[next], 0, true);
    }
    if (!ok)
        schedule->failed.store(true);
}

// The comparers' runs of one report, their outputs finished.
bool gather_runs(Schedule* schedule, int report, Runs* runs)
{
    bool ok = true;
    for (int i = 0; i < schedule->comparer_count; i++) {
        Comparer* comparer = &schedule->comparers[i];
        ok = finish_scratch_file(&comparer->outputs[report]) && ok;
        end_runs(&comparer->runs[report]);
        for (size_t k = 0; ok && k < comparer->runs[report].count; k++)
            ok = add_run(runs, comparer->runs[report].run[k]);
    }
    return ok;
}

struct Merges {
    const PartitionPlan* plan;
    Schedule* schedule;
    ReportFiles* reports;
    bool merged[REPORT_COUNT];
};

// Reports share, share + shares, ... of the three.
void merge_reports(void* context, int share, int shares)
{
    Merges* merges = static_cast<Merges*>(context);
    const PartitionPlan& plan = *merges->plan;
    size_t fan_out = static_cast<size_t>(std::max(plan.open_files / REPORT_COUNT, LEAST_MERGE_FAN_OUT));
    MergeBuffers buffers = {plan.buffers.merge_read, plan.buffers.output_write};
    for (int report = share; report < REPORT_COUNT; report += shares) {
        Runs runs = {};
        merges->merged[report] = gather_runs(merges->schedule, report, &runs)
            && merge_runs(&runs, fan_out, buffers, &merges->reports->streams[report]);
        release_runs(&runs);
    }
}

// The reports are touched only now that both inputs are read: their
// headers, then the comparers' runs merged, the three reports side by side.
bool write_merged_reports(const PartitionPlan& plan, Schedule* schedule, ReportFiles* reports, const char* file1,
    const char* file2, bool marked)
{
    if (!rewrite_report_files(reports))
        return false;
    if (marked)
        write_utf8_marks(reports->streams);
    write_headers(file1, file2, reports->streams);
    Merges merges = {&plan, schedule, reports, {}};
    run_shares(std::min(plan.threads, REPORT_COUNT), merge_reports, &merges);
    for (bool merged : merges.merged) {
        if (!merged)
            return false;
    }
    return true;
}

PartitionStatus spread_compare_merge(const PartitionPlan& plan, Schedule* schedule, uint64_t key,
    InputSource input1, InputSource input2, const char* file1, const char* file2, ReportFiles* reports,
    InputTally* tally1, InputTally* tally2)
{
    int count = first_partition_count(plan, input2);
    Partition* partitions = create_partitions(count, plan.buffers.partition_write);
    if (partitions == nullptr)
        return PartitionStatus::file1_failed;
    PartitionStatus status = spread_inputs(plan, key, input1, input2, partitions, count, tally1, tally2);
    if (status != PartitionStatus::ok) {
        remove_partitions(partitions, count);
        return status;
    }
    schedule->partitions = partitions;
    schedule->count = count;
    run_shares(schedule->comparer_count, compare_in_turn, schedule);
    remove_partitions(partitions, count);
    if (schedule->failed.load())
        return PartitionStatus::reports_failed;
    bool marked = tally1->mark != ByteOrderMark::NONE || tally2->mark != ByteOrderMark::NONE;
    return write_merged_reports(plan, schedule, reports, file1, file2, marked) ? PartitionStatus::ok
                                                                               : PartitionStatus::reports_failed;
}

// Lists and files not yet spread when a step failed.
void release_input(InputSource input)
{
    if (input.list != nullptr)
        release_line_list(input.list);
    else
        close_input_file(input.file);
}

} // namespace

PartitionStatus write_reports_in_partitions(InputSource input1, InputSource input2, const char* file1,
    const char* file2, uint64_t key, const PartitionSettings& settings, ReportFiles* reports, InputTally* tally1,
    InputTally* tally2)
{
    PartitionPlan plan = plan_partitions(settings);
    *tally1 = InputTally {};
    *tally2 = InputTally {};
    Schedule schedule;
    schedule.comparer_count = plan.comparers;
    for (Comparer& comparer : schedule.comparers)
        comparer = Comparer {&plan, key, {}, {}};
    schedule.partitions = nullptr;
    schedule.count = 0;
    schedule.next.store(0);
    schedule.failed.store(false);
    PartitionStatus status
        = spread_compare_merge(plan, &schedule, key, input1, input2, file1, file2, reports, tally1, tally2);
    for (int i = 0; i < schedule.comparer_count; i++)
        release_comparer(&schedule.comparers[i]);
    release_input(input1);
    release_input(input2);
    return status;
}
