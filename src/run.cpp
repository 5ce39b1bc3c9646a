#include "run.h"

#include <cstring>

#include "line_list.h"
#include "platform.h"
#include "reports.h"

namespace {

constexpr int REPORT_COUNT = 3;
const char* const REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};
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

struct RunState {
    int status;
    ReportStream reports[REPORT_COUNT];
    int reports_open;
    LineList list1, list2;
    bool list1_loaded, list2_loaded;
    int64_t bytes_used1, line_count1, bytes_used2, line_count2;
};

void print(const char* text)
{
    write_console_text(text, std::strlen(text));
}

void print_usage()
{
    for (const char* line : USAGE_LINES)
        print(line);
}

void print_banner()
{
    for (const char* line : BANNER_LINES)
        print(line);
}

void print_statistics(int64_t bytes_used, int64_t line_count, const char* file)
{
    char number[DECIMAL_DIGITS_MAX + 1];
    write_console_text(number, format_decimal(bytes_used, number));
    print(" bytes used to handle ");
    write_console_text(number, format_decimal(line_count, number));
    print(" lines in ");
    print(file);
    print("\n");
}

bool open_reports(RunState* run)
{
    for (int i = 0; i < REPORT_COUNT; i++) {
        if (!open_report(REPORT_NAMES[i], &run->reports[i])) {
            run->status = OPEN_FAILURE_STATUS[i];
            return false;
        }
        run->reports_open++;
    }
    return true;
}

bool load_inputs(RunState* run, const char* file1, const char* file2)
{
    run->list1_loaded = load_line_list(file1, &run->list1, &run->bytes_used1, &run->line_count1);
    if (!run->list1_loaded) {
        run->status = STATUS_FILE1_FAILED;
        return false;
    }
    run->list2_loaded = load_line_list(file2, &run->list2, &run->bytes_used2, &run->line_count2);
    if (!run->list2_loaded) {
        run->status = STATUS_FILE2_FAILED;
        return false;
    }
    return true;
}

void empty_open_reports(RunState* run)
{
    for (int i = 0; i < run->reports_open; i++)
        empty_report(&run->reports[i]);
}

// Flushes and closes every open report. When any of them failed, all are
// emptied, so that no cut-off report passes for a complete one.
void finish_reports(RunState* run)
{
    bool written = true;
    for (int i = 0; i < run->reports_open; i++)
        written = flush_report(&run->reports[i]) && written;
    if (!written && run->status == STATUS_OK)
        run->status = STATUS_WRITE_FAILED;
    if (run->status != STATUS_OK)
        empty_open_reports(run);
    bool closed = true;
    for (int i = 0; i < run->reports_open; i++)
        closed = close_report(&run->reports[i]) && closed;
    if (!closed && run->status == STATUS_OK) {
        run->status = STATUS_WRITE_FAILED;
        for (int i = 0; i < run->reports_open; i++)
            empty_report_by_name(REPORT_NAMES[i]);
    }
    run->reports_open = 0;
}

void release_lists(RunState* run)
{
    if (run->list1_loaded)
        release_line_list(&run->list1);
    if (run->list2_loaded)
        release_line_list(&run->list2);
    run->list1_loaded = false;
    run->list2_loaded = false;
}

} // namespace

int run_pairsift(int argc, char** argv)
{
    ignore_broken_pipes();
    if (argc < 3) {
        print_usage();
        print_banner();
        return STATUS_USAGE;
    }
    const char* file1 = argv[1];
    const char* file2 = argv[2];
    RunState run = {};
    // The reports are opened first but emptied only once both inputs are
    // in memory, so an input may be a report of an earlier run.
    if (open_reports(&run) && load_inputs(&run, file1, file2)) {
        empty_open_reports(&run);
        if (!write_reports(run.list1, run.list2, file1, file2, &run.reports[0], &run.reports[1], &run.reports[2]))
            run.status = STATUS_WRITE_FAILED;
    }
    release_lists(&run);
    finish_reports(&run);
    if (run.status == STATUS_OK) {
        print_statistics(run.bytes_used1, run.line_count1, file1);
        print_statistics(run.bytes_used2, run.line_count2, file2);
    }
    print_banner();
    return run.status;
}
