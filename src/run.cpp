#include "run.h"

#include <cstring>

#include "input_spill.h"
#include "line_list.h"
#include "memory_budget.h"
#include "output_stream.h"
#include "partition_files.h"
#include "partition_pass.h"
#include "platform.h"
#include "report_files.h"
#include "report_format.h"
#include "report_pass.h"
#include "worker_pool.h"

namespace {

const int OPEN_FAILURE_STATUS[REPORT_COUNT] = {STATUS_UNIQUE1_FAILED, STATUS_UNIQUE2_FAILED, STATUS_COMMON_FAILED};

const char* const USAGE_LINES[] = {
    "USAGE :: pairsift file1 file2\n",
    "\n",
    " file1 : Text file - input - filename\n",
    " file2 : Text file - input - filename\n",
    "\n",
    " Creates : unique1 - Text file - output - lines unique to file1\n",
    "           unique2 - Text file - output - lines unique to file2\n",
    "           common  - Text file - output - lines common to file1 and file2\n",
    "\n",
    " pairsift - PAIRed line SIFTer.  Intersection as in the intersection of 2 sets\n",
};

const char* const BANNER_LINES[] = {
    "\nPAIRSIFT for WinNT, Win95 & WFW DOS Windows, and MS-DOS\n",
    "By the pairsift authors\n",
    "07 Dec. 1996 - V1R0\n",
};

constexpr size_t CONSOLE_BUFFER_SIZE = 512;

// Console errors are ignored: the exit status is the only report.
struct Console {
    char buffer[CONSOLE_BUFFER_SIZE];
    OutputStream stream;
};

void print(Console* console, const char* text)
{
    write_text(&console->stream, text, std::strlen(text));
}

void print_usage(Console* console)
{
    for (const char* line : USAGE_LINES)
        print(console, line);
}

void print_banner(Console* console)
{
    for (const char* line : BANNER_LINES)
        print(console, line);
}

void print_number(Console* console, int64_t value)
{
    char number[DECIMAL_DIGITS_MAX];
    write_bytes(&console->stream, number, format_decimal(value, number));
}

// The figures of one input for the statistics line.
struct InputFigures {
    int64_t bytes_used;
    int64_t line_count;
};

InputFigures figures_of(const LineList& list)
{
    return InputFigures {line_list_bytes_used(list), list.line_count};
}

// The same figures as the lines would give in memory.
InputFigures figures_of(const InputTally& tally)
{
    LineList counted = {};
    counted.input.size = static_cast<size_t>(tally.bytes);
    counted.line_count = tally.line_count;
    return figures_of(counted);
}

void print_statistics(Console* console, const InputFigures& figures, const char* file)
{
    print_number(console, figures.bytes_used);
    print(console, " bytes used to handle ");
    print_number(console, figures.line_count);
    print(console, " lines in ");
    print(console, file);
    print(console, "\n");
}

struct Comparison {
    const char* file1;
    const char* file2;
    uint64_t key;
    uint64_t budget;
    unsigned lock_wait_ms;
    ReportFiles reports;
    InputFile input1;
    InputFile input2;
    LineList list1;
    LineList list2;
    InputFigures figures1;
    InputFigures figures2;
};

// A regular file's size; 0 for pipes, FIFOs and devices, and for an input
// not opened yet.
uint64_t known_size(const InputFile& input)
{
    return input.file != NO_FILE && input.info.kind == FileKind::regular ? input.info.size : 0;
}

// Inputs larger than the budget go through partitions on disk. A source
// given as a list is one already in memory. Kept out of line: inlined into
// its one caller it costs the MS-DOS program bytes of its small heap.
__attribute__((noinline)) int compare_in_partitions(Comparison* run, InputSource input1, InputSource input2)
{
    uint64_t size1 = input1.list != nullptr ? input1.list->input.size : known_size(*input1.file);
    uint64_t size2 = input2.list != nullptr ? input2.list->input.size : known_size(*input2.file);
    if (free_disk_space(".") < partition_disk_need(size1, size2)) {
        release_line_list(&run->list1);
        release_line_list(&run->list2);
        return STATUS_NO_ROOM_FOR_PARTITIONS;
    }
    int workers = worker_count();
    PartitionSettings settings = partition_settings_for(run->budget, workers, max_open_files());
    settings.longest_line = longest_line_held(run->budget);
    InputTally tally1, tally2;
    PartitionStatus status = write_reports_in_partitions(
        input1, input2, run->file1, run->file2, run->key, settings, &run->reports, &tally1, &tally2);
    switch (status) {
    case PartitionStatus::ok:
        run->figures1 = figures_of(tally1);
        run->figures2 = figures_of(tally2);
        return STATUS_OK;
    case PartitionStatus::file1_failed:
        return STATUS_FILE1_FAILED;
    case PartitionStatus::file2_failed:
        return STATUS_FILE2_FAILED;
    case PartitionStatus::reports_failed:
        break;
    }
    return STATUS_REPORTS_NOT_WRITTEN;
}

// What loading or matching came to: the run ended, with its status as
// the value; matching next; or the run handed to the partitions, with
// what they read again through the inputs' handles and what they take
// from memory.
enum class Outcome {
    written = STATUS_OK,
    file1_failed = STATUS_FILE1_FAILED,
    file2_failed = STATUS_FILE2_FAILED,
    reports_failed = STATUS_REPORTS_NOT_WRITTEN,
    loaded = -1,
    partitions_read_both = -2,
    partitions_read_file2 = -3,
    partitions_take_both = -4,
};

bool goes_on_in_partitions(Outcome outcome)
{
    return outcome <= Outcome::partitions_read_both;
}

// The partitions' sources: an input still open, or its list in memory.
int fall_back_to_partitions(Comparison* run, Outcome outcome)
{
    InputSource input1 = {&run->input1, nullptr};
    InputSource input2 = {&run->input2, nullptr};
    if (outcome != Outcome::partitions_read_both)
        input1 = InputSource {nullptr, &run->list1};
    if (outcome == Outcome::partitions_take_both)
        input2 = InputSource {nullptr, &run->list2};
    return compare_in_partitions(run, input1, input2);
}

// A report that is an input is marked, so that no failure loses it: an
// open input by its handle, one that is not (it could not be opened, or
// it is a FIFO whose turn has not come) by its name. Opening an input
// only to ask who it is could take a FIFO's bytes from the run.
void mark_reports_that_are(Comparison* run, const char* name, const InputFile& input)
{
    FileInfo named;
    if (input.file != NO_FILE)
        mark_input_reports(&run->reports, input.info);
    else if (query_path_identity(name, &named))
        mark_input_reports(&run->reports, named);
}

// File1 is opened first, as it is read first, and file2 with it when it
// is a regular file, so that both are open before any report is touched
// and an input that is a report reads as it stood. A pipe or FIFO as
// file2 is opened when its turn comes: its writer may feed file1 first.
// False when file1 cannot be opened.
bool open_inputs(Comparison* run)
{
    bool opened1 = open_input_file(run->file1, &run->input1) == InputStatus::ok;
    FileInfo info;
    if (query_path(run->file2, &info) && info.kind == FileKind::regular)
        (void)open_input_file(run->file2, &run->input2);
    mark_reports_that_are(run, run->file1, run->input1);
    mark_reports_that_are(run, run->file2, run->input2);
    return opened1;
}

// File2 once its turn has come; false when it cannot be opened.
bool open_file2(Comparison* run)
{
    return run->input2.file != NO_FILE || open_input_file(run->file2, &run->input2) == InputStatus::ok;
}

bool is_regular(const InputFile& input)
{
    return input.info.kind == FileKind::regular;
}

// Loads an input beside one of `other` bytes. One that cannot be read
// twice and outgrows its room is spilled to scratch, and outgrown then
// says that it is a regular input to be read in partitions.
InputStatus load_input(Comparison* run, InputFile* input, LineRecords kind, uint64_t other, char scratch_kind,
    LineList* list)
{
    InputStatus loaded = load_open_line_list(
        input, reports_being_written(run->reports), kind, spill_threshold(run->budget, other), list);
    if (loaded == InputStatus::outgrown && !spill_input(input, &list->input, scratch_kind))
        return InputStatus::unreadable;
    return loaded;
}

// Partitions take over from memory: for a regular input that the storage
// did not hold, or one spilled to scratch.
bool goes_to_partitions(InputStatus loaded, const InputFile& input)
{
    return loaded == InputStatus::outgrown || (loaded == InputStatus::no_storage && is_regular(input));
}

// Both inputs loaded into memory, file1 first. A regular input that does
// not fit by the estimate, or that runs out of storage while it loads,
// goes to the partitions, read again through its handle; a pipe's bytes
// cannot be read twice, so one that outgrows its room is spilled to a
// scratch file, and the partitions read that.
Outcome load_inputs(Comparison* run)
{
    if (run->budget != UINT64_MAX && in_memory_need(known_size(run->input1), known_size(run->input2)) > run->budget)
        return Outcome::partitions_read_both;
    // File1's lines are read in order, from the start or from a segment's,
    // so it keeps no records.
    InputStatus loaded = load_input(
        run, &run->input1, LineRecords::found_as_read, known_size(run->input2), SCRATCH_FILE1_PARTITION, &run->list1);
    if (goes_to_partitions(loaded, run->input1))
        return Outcome::partitions_read_both;
    if (loaded != InputStatus::ok)
        return Outcome::file1_failed;
    // Windows renames nothing over a file held open, a report among them.
    close_input_file(&run->input1);
    if (!open_file2(run))
        return Outcome::file2_failed;
    loaded = load_input(
        run, &run->input2, LineRecords::kept, run->list1.input.size, SCRATCH_FILE2_PARTITION, &run->list2);
    if (goes_to_partitions(loaded, run->input2))
        return Outcome::partitions_read_file2;
    if (loaded != InputStatus::ok)
        return Outcome::file2_failed;
    close_input_file(&run->input2);
    return Outcome::loaded;
}

// The report pass over both lists in memory. Storage running out while
// matching hands the lists to the partitions, the reports started again
// from their first byte.
Outcome match_in_memory(Comparison* run)
{
    ReportFiles* reports = &run->reports;
    if (!rewrite_report_files(reports))
        return Outcome::reports_failed;
    PassStatus pass = write_reports(run->list1, run->list2, run->file1, run->file2, run->key, reports->streams);
    bool cut = input_was_cut(run->list1.input) || input_was_cut(run->list2.input);
    if (pass == PassStatus::no_storage && !cut && restart_report_files(reports))
        return Outcome::partitions_take_both;
    if (pass != PassStatus::ok)
        return Outcome::reports_failed;
    // An input that shrank while mapped fails its load after all.
    if (input_was_cut(run->list1.input))
        return Outcome::file1_failed;
    if (input_was_cut(run->list2.input))
        return Outcome::file2_failed;
    run->figures1 = figures_of(run->list1);
    run->figures2 = figures_of(run->list2);
    return Outcome::written;
}

// Both inputs are opened before any report is touched, so an input may be
// a report of an earlier run. Then load, match and, where memory does not
// hold the run, the partitioned path, chosen here alone.
int compare_files(Comparison* run)
{
    int opened = open_report_files(REPORT_NAMES, run->lock_wait_ms, &run->reports);
    if (opened < REPORT_COUNT)
        return OPEN_FAILURE_STATUS[opened];
    remove_scratch_leftovers();
    if (!open_inputs(run))
        return STATUS_FILE1_FAILED;
    Outcome outcome = load_inputs(run);
    if (outcome == Outcome::loaded)
        outcome = match_in_memory(run);
    if (goes_on_in_partitions(outcome))
        return fall_back_to_partitions(run, outcome);
    return static_cast<int>(outcome);
}

} // namespace

int run_pairsift(int argc, char** argv, uint64_t key, uint64_t budget, unsigned lock_wait_ms)
{
    prepare_process();
    prepare_standard_output();
    Console console;
    console.stream = output_stream_over(standard_output(), console.buffer, sizeof console.buffer);
    if (argc < 3) {
        print_usage(&console);
        print_banner(&console);
        (void)flush_output(&console.stream);
        return STATUS_USAGE;
    }
    Comparison run = {};
    run.file1 = argv[1];
    run.file2 = argv[2];
    run.input1 = InputFile {run.file1, NO_FILE, FileInfo {}};
    run.input2 = InputFile {run.file2, NO_FILE, FileInfo {}};
    run.key = key;
    run.budget = budget;
    run.lock_wait_ms = lock_wait_ms;
    int status = compare_files(&run);
    close_input_file(&run.input1);
    close_input_file(&run.input2);
    stop_workers();
    if (finish_report_files(&run.reports, status == STATUS_OK) == FinishStatus::failed && status == STATUS_OK)
        status = STATUS_REPORTS_NOT_WRITTEN;
    if (status == STATUS_OK) {
        print_statistics(&console, run.figures1, run.file1);
        print_statistics(&console, run.figures2, run.file2);
    }
    release_line_list(&run.list1);
    release_line_list(&run.list2);
    print_banner(&console);
    (void)flush_output(&console.stream);
    return status;
}
