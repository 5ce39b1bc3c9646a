// What both fuzz targets share: the input cut at the first SEPARATOR
// into the bytes of file1 and file2 (no separator: file2 is empty), files
// held in memory, and the reports compared with the model's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model.h"
#include "report_files.h"

extern const char* const FUZZ_FILE1_NAME;
extern const char* const FUZZ_FILE2_NAME;

[[noreturn]] void fail(const char* what);

// A file in memory, reachable by name through /proc so that the program's
// open/read/write paths are the ones under test.
struct MemoryFile {
    int fd;
    char path[64];
};

MemoryFile make_memory_file(const char* name);
void set_contents(const MemoryFile& file, const uint8_t* data, size_t size);
std::string contents(const MemoryFile& file);

struct FuzzInputs {
    MemoryFile files[2];
    std::string raw[2];
};

// The two inputs of one run, their memory files made on the first call
// and filled from the fuzzer's bytes.
FuzzInputs& fuzz_inputs(const uint8_t* data, size_t size);

// The three reports, made on the first call, each holding stale bytes so
// that a missed emptying shows, and opened as a run opens them.
struct FuzzReports {
    MemoryFile files[REPORT_COUNT];
    const char* paths[REPORT_COUNT];
};

FuzzReports& stale_reports();
void open_reports(const FuzzReports& reports, ReportFiles* files);
// `path` names the path that wrote the reports in the message of a failure.
void check_reports(const FuzzReports& reports, const ModelReports& want, const char* path);

int64_t model_line_count(const std::string& text);
