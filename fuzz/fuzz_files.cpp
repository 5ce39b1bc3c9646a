/*
 * Builds the files of a fuzz run from memfd descriptors and reads them back to judge the result.
 * The descriptors live in function-local statics, so later runs refill the same files instead of
 * making new ones. A run calls fuzz_inputs and stale_reports, then open_reports, and calls
 * check_reports once the reports are finished. A failed step or a mismatch aborts the process.
 */
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const FUZZ_FILE1_NAME = "a.txt";
const char* const FUZZ_FILE2_NAME = "b.txt";

namespace {

constexpr char SEPARATOR[] = "<<>>";
// sizeof counts the terminating NUL, which must not be part of the search: 5 - 1 = 4.
constexpr size_t SEPARATOR_SIZE = sizeof SEPARATOR - 1;
constexpr char STALE_REPORT[] = "stale report\r\n";
constexpr size_t STALE_REPORT_SIZE = sizeof STALE_REPORT - 1;

} // namespace

void fail(const char* what)
{
    std::fprintf(stderr, "pairsift_fuzz: %s\n", what);
    std::abort();
}

MemoryFile make_memory_file(const char* name)
{
    MemoryFile file;
    file.fd = memfd_create(name, MFD_CLOEXEC);
    if (file.fd < 0)
        fail("memfd_create failed");
    std::snprintf(file.path, sizeof file.path, "/proc/self/fd/%d", file.fd);
    return file;
}

void set_contents(const MemoryFile& file, const uint8_t* data, size_t size)
{
    // Without emptying the file first, an input shorter than the last one would keep the old tail.
    if (ftruncate(file.fd, 0) != 0)
        fail("ftruncate failed");
    size_t done = 0;
    while (done < size) {
        ssize_t written = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        // Zero counts as a failure too, since the loop would otherwise make no progress and never
        // end.
        if (written <= 0)
            fail("pwrite failed");
        done += static_cast<size_t>(written);
    }
}

std::string contents(const MemoryFile& file)
{
    struct stat status;
    if (fstat(file.fd, &status) != 0)
        fail("fstat failed");
    std::string bytes(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            fail("pread failed");
        done += static_cast<size_t>(got);
    }
    return bytes;
}

FuzzInputs& fuzz_inputs(const uint8_t* data, size_t size)
{
    static FuzzInputs inputs = {{make_memory_file("file1"), make_memory_file("file2")}, {}};
    const uint8_t* cut = static_cast<const uint8_t*>(memmem(data, size, SEPARATOR, SEPARATOR_SIZE));
    size_t size1 = cut != nullptr ? static_cast<size_t>(cut - data) : size;
    // "ab<<>>c" gives size1 = 2, data2 = data + 6 and size2 = 1. Later separators stay in the
    // second file's bytes.
    const uint8_t* data2 = cut != nullptr ? cut + SEPARATOR_SIZE : data + size;
    size_t size2 = static_cast<size_t>(data + size - data2);
    set_contents(inputs.files[0], data, size1);
    set_contents(inputs.files[1], data2, size2);
    inputs.raw[0].assign(reinterpret_cast<const char*>(data), size1);
    inputs.raw[1].assign(reinterpret_cast<const char*>(data2), size2);
    return inputs;
}

FuzzReports& stale_reports()
{
    static FuzzReports reports = {
        {make_memory_file("unique1"), make_memory_file("unique2"), make_memory_file("common")}, {}};
    for (int i = 0; i < REPORT_COUNT; i++) {
        set_contents(reports.files[i], reinterpret_cast<const uint8_t*>(STALE_REPORT), STALE_REPORT_SIZE);
        // The paths point into the static object itself, so they stay valid between runs; a copy's
        // would still point here.
        reports.paths[i] = reports.files[i].path;
    }
    return reports;
}

void open_reports(const FuzzReports& reports, ReportFiles* files)
{
    if (open_report_files(reports.paths, DIRECTORY_LOCK_WAIT_MS, files) != REPORT_COUNT)
        fail("opening a report failed");
}

void check_reports(const FuzzReports& reports, const ModelReports& want, const char* path)
{
    const std::string* wanted[REPORT_COUNT] = {&want.unique1, &want.unique2, &want.common};
    for (int i = 0; i < REPORT_COUNT; i++) {
        if (contents(reports.files[i]) != *wanted[i]) {
            std::fprintf(stderr, "pairsift_fuzz: %s: %s differs from the model\n", path, REPORT_NAMES[i]);
            std::abort();
        }
    }
}

int64_t model_line_count(const std::string& text)
{
    int64_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // A last line without a newline counts as well: "a\nb" gives 1 + 1 = 2, "a\n" gives 1. The
    // empty test comes first because back() needs a character.
    return lines + (!text.empty() && text.back() != '\n');
}
