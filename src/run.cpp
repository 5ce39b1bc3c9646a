#include "run.h"

#include <cstring>

#include "line_list.h"
#include "output_stream.h"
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

void print_statistics(Console* console, const LineList& list, const char* file)
{
    print_number(console, line_list_bytes_used(list));
    print(console, " bytes used to handle ");
    print_number(console, list.line_count);
    print(console, " lines in ");
    print(console, file);
    print(console, "\n");
}

int load_failure_status(InputStatus status, int failure)
{
    return status == InputStatus::ok ? STATUS_OK : failure;
}

// Both inputs are read before any report is touched, so an input may be a
// report of an earlier run.
int compare_files(const char* file1, const char* file2, uint64_t key, ReportFiles* reports, LineList* list1,
    LineList* list2)
{
    int opened = open_report_files(REPORT_NAMES, reports);
    if (opened < REPORT_COUNT)
        return OPEN_FAILURE_STATUS[opened];
    int status = load_failure_status(load_line_list(file1, reports_being_written(*reports), list1), STATUS_FILE1_FAILED);
    if (status != STATUS_OK)
        return status;
    status = load_failure_status(load_line_list(file2, reports_being_written(*reports), list2), STATUS_FILE2_FAILED);
    if (status != STATUS_OK)
        return status;
    rewrite_report_files(reports);
    if (write_reports(*list1, *list2, file1, file2, key, &reports->streams[UNIQUE1], &reports->streams[UNIQUE2],
            &reports->streams[COMMON])
        != PassStatus::ok)
        return STATUS_REPORTS_NOT_WRITTEN;
    // An input that shrank while mapped fails its load after all.
    if (input_was_cut(list1->input))
        return STATUS_FILE1_FAILED;
    if (input_was_cut(list2->input))
        return STATUS_FILE2_FAILED;
    return STATUS_OK;
}

} // namespace

int run_pairsift(int argc, char** argv, uint64_t key)
{
    prepare_standard_output();
    Console console;
    console.stream = output_stream_over(standard_output(), console.buffer, sizeof console.buffer);
    if (argc < 3) {
        print_usage(&console);
        print_banner(&console);
        (void)flush_output(&console.stream);
        return STATUS_USAGE;
    }
    const char* file1 = argv[1];
    const char* file2 = argv[2];
    ReportFiles reports = {};
    LineList list1 = {};
    LineList list2 = {};
    int status = compare_files(file1, file2, key, &reports, &list1, &list2);
    stop_workers();
    if (finish_report_files(&reports, status == STATUS_OK) == FinishStatus::failed && status == STATUS_OK)
        status = STATUS_REPORTS_NOT_WRITTEN;
    if (status == STATUS_OK) {
        print_statistics(&console, list1, file1);
        print_statistics(&console, list2, file2);
    }
    release_line_list(&list1);
    release_line_list(&list2);
    print_banner(&console);
    (void)flush_output(&console.stream);
    return status;
}
