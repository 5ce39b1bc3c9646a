// libFuzzer target: the input is cut at the first SEPARATOR into the bytes
// of file1 and file2 (no separator: file2 is empty). Both go through the
// program's own reading, loading and report writing, with files held in
// memory, and the three reports must be byte for byte what the plain
// model makes of the same bytes. The partitioned path then runs on the
// same files with a tiny budget and fan-out taken from the input, in a
// directory of its own that must be empty again afterwards, and must
// give the same reports and figures. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_order.h"
#include "line_list.h"
#include "model.h"
#include "partition_pass.h"
#include "platform.h"
#include "report_files.h"
#include "report_pass.h"

namespace {

constexpr char SEPARATOR[] = "<<>>";
constexpr size_t SEPARATOR_SIZE = sizeof SEPARATOR - 1;
const char* const FILE1_NAME = "a.txt";
const char* const FILE2_NAME = "b.txt";

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "pairsift_fuzz: %s\n", what);
    std::abort();
}

// A file in memory, reachable by name through /proc so that the program's
// open/read/write paths are the ones under test.
struct MemoryFile {
    int fd;
    char path[64];
};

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
    if (ftruncate(file.fd, 0) != 0)
        fail("ftruncate failed");
    size_t done = 0;
    while (done < size) {
        ssize_t written = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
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

int64_t model_line_count(const std::string& text)
{
    int64_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

// The list must hold exactly the text a reader of the file sees.
void check_list(const LineList& list, const std::string& raw)
{
    std::string text = model_read_text(raw);
    int64_t bytes_used = line_list_bytes_used(list);
    int64_t line_count = list.line_count;
    if (std::string(list.input.bytes, list.input.size) != text)
        fail("loaded text differs from the model's reading");
    if (line_count != model_line_count(text) || line_count != list.line_count)
        fail("line count differs from the model's");
    if (bytes_used != RECORD_SIZE * (line_count + 1) + static_cast<int64_t>(text.size()) + line_count)
        fail("storage figure is not a record per line, one more, and each line's text plus one");
    // Read through a cursor, a list with records or without must give
    // the lines one after another, together the whole text.
    LineCursor cursor = line_cursor(list, 0);
    LineRecord room[7];
    const LineRecord* lines;
    const char* next = list.input.bytes;
    int64_t read = 0;
    for (size_t count; (count = next_lines(&cursor, room, 1 + static_cast<size_t>(read) % 7, &lines)) > 0;
         read += count) {
        for (size_t k = 0; k < count; next += lines[k].length, k++) {
            if (lines[k].text != next || lines[k].length == 0)
                fail("a line does not start where the one before ended");
        }
    }
    if (read != line_count || next != list.input.bytes + text.size())
        fail("line records do not cover the text");
}

// Readers with a fixed buffer decode UTF-16 in pieces; any cut must give
// the model's reading of the whole file.
void check_pieces(const std::string& raw, size_t piece)
{
    ByteOrderMark mark = find_byte_order_mark(raw.data(), raw.size());
    if (!is_utf16(mark))
        return;
    size_t start = byte_order_mark_size(mark);
    Utf16Decoder decoder = start_utf16_decoder(mark);
    std::string text;
    std::string out(utf16_decoded_size_max(piece), '\0');
    for (size_t at = start; at < raw.size(); at += piece) {
        size_t size = std::min(piece, raw.size() - at);
        text.append(out.data(), decode_utf16(&decoder, raw.data() + at, size, out.data()));
    }
    char tail[UTF16_FINISH_SIZE_MAX];
    text.append(tail, finish_utf16(&decoder, tail));
    if (text != model_read_text(raw))
        fail("UTF-16 decoded in pieces differs from the model's reading");
}

// The partitioned path writes its scratch files into the current
// directory: a fresh one while it runs, which must hold nothing once a
// pass is done. The fuzzer's own directory is given back after, since it
// reads its corpus by relative names.
struct ScratchDirectory {
    char name[32];
    int previous;
};

ScratchDirectory make_scratch_directory()
{
    ScratchDirectory scratch = {"/tmp/pairsift_fuzz_XXXXXX", -1};
    if (mkdtemp(scratch.name) == nullptr)
        fail("no scratch directory");
    return scratch;
}

void enter(ScratchDirectory* scratch)
{
    scratch->previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch->previous < 0 || chdir(scratch->name) != 0)
        fail("cannot enter the scratch directory");
}

void leave(ScratchDirectory* scratch)
{
    if (fchdir(scratch->previous) != 0)
        fail("cannot leave the scratch directory");
    close(scratch->previous);
}

void check_no_scratch_left()
{
    DIR* listing = opendir(".");
    if (listing == nullptr)
        fail("scratch directory unreadable");
    while (struct dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, ".."))
            fail("a scratch file was left behind");
    }
    closedir(listing);
}

void check_reports(const MemoryFile* reports, const ModelReports& want, const char* path)
{
    if (contents(reports[0]) != want.unique1)
        fail(path);
    if (contents(reports[1]) != want.unique2)
        fail(path);
    if (contents(reports[2]) != want.common)
        fail(path);
}

void check_tally(const InputTally& tally, const std::string& raw)
{
    std::string text = model_read_text(raw);
    if (tally.bytes != text.size() || tally.line_count != model_line_count(text))
        fail("the partitioned path's figures differ from the model's");
}

// Budgets from a byte to a few kilobytes force many partitions, splits
// again, groups of equal lines and merges in several steps.
void run_partitioned(const MemoryFile* reports, const char* const* report_paths, const char* path1,
    const char* path2, const std::string& raw1, const std::string& raw2, size_t size)
{
    for (int i = 0; i < REPORT_COUNT; i++)
        set_contents(reports[i], reinterpret_cast<const uint8_t*>("stale report\r\n"), 14);
    ReportFiles files;
    if (open_report_files(report_paths, &files) != REPORT_COUNT)
        fail("opening a report failed");
    PartitionSettings settings = {1 + (size * 37) % 4096, 2 + static_cast<int>(size % 7), 1 + static_cast<int>(size % 3)};
    InputTally tally1, tally2;
    InputFile file1 = {path1, NO_FILE, FileInfo {}}, file2 = {path2, NO_FILE, FileInfo {}};
    PartitionStatus status = write_reports_in_partitions(InputSource {&file1, nullptr}, InputSource {&file2, nullptr},
        FILE1_NAME, FILE2_NAME, random_seed(), settings, &files, &tally1, &tally2);
    if (status != PartitionStatus::ok)
        fail("the partitioned path failed");
    if (finish_report_files(&files, true) != FinishStatus::written)
        fail("writing a report failed");
    check_no_scratch_left();
    check_tally(tally1, raw1);
    check_tally(tally2, raw2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchDirectory scratch = make_scratch_directory();
    static MemoryFile input1 = make_memory_file("file1");
    static MemoryFile input2 = make_memory_file("file2");
    static MemoryFile reports[3] = {
        make_memory_file("unique1"), make_memory_file("unique2"), make_memory_file("common")};

    const uint8_t* cut = static_cast<const uint8_t*>(memmem(data, size, SEPARATOR, SEPARATOR_SIZE));
    size_t size1 = cut != nullptr ? static_cast<size_t>(cut - data) : size;
    const uint8_t* data2 = cut != nullptr ? cut + SEPARATOR_SIZE : data + size;
    size_t size2 = static_cast<size_t>(data + size - data2);
    set_contents(input1, data, size1);
    set_contents(input2, data2, size2);
    std::string raw1(reinterpret_cast<const char*>(data), size1);
    std::string raw2(reinterpret_cast<const char*>(data2), size2);

    // Reports start with stale bytes so that a missed emptying shows.
    const char* report_paths[REPORT_COUNT];
    for (int i = 0; i < REPORT_COUNT; i++) {
        set_contents(reports[i], reinterpret_cast<const uint8_t*>("stale report\r\n"), 14);
        report_paths[i] = reports[i].path;
    }
    ReportFiles files;
    if (open_report_files(report_paths, &files) != REPORT_COUNT)
        fail("opening a report failed");
    LineList list1, list2;
    LineRecords records1 = size % 2 == 0 ? LineRecords::kept : LineRecords::found_as_read;
    if (load_line_list(input1.path, reports_being_written(files), records1, &list1) != InputStatus::ok)
        fail("loading file1 failed");
    if (load_line_list(input2.path, reports_being_written(files), LineRecords::kept, &list2) != InputStatus::ok)
        fail("loading file2 failed");
    check_list(list1, raw1);
    check_list(list2, raw2);
    check_pieces(raw1, 1 + size % 13);
    check_pieces(raw2, 1 + size % 5);
    rewrite_report_files(&files);
    if (write_reports(list1, list2, FILE1_NAME, FILE2_NAME, random_seed(), files.streams) != PassStatus::ok)
        fail("write_reports ran out of storage");
    if (finish_report_files(&files, true) != FinishStatus::written)
        fail("writing a report failed");
    release_line_list(&list1);
    release_line_list(&list2);

    ModelReports want = model_reports(raw1, raw2, FILE1_NAME, FILE2_NAME);
    if (contents(reports[0]) != want.unique1)
        fail("unique1 differs from the model");
    if (contents(reports[1]) != want.unique2)
        fail("unique2 differs from the model");
    if (contents(reports[2]) != want.common)
        fail("common differs from the model");
    enter(&scratch);
    run_partitioned(reports, report_paths, input1.path, input2.path, raw1, raw2, size);
    leave(&scratch);
    check_reports(reports, want, "the partitioned path's reports differ from the model");
    return 0;
}
