// libFuzzer target for the partitioned path: the inputs (cut as for
// pairsift_fuzz) go through it with a tiny budget, fan-out and worker
// count taken from the input, and its three reports and its figures must
// be what the plain model makes of the same bytes. Its scratch files go
// into a directory of its own, on a RAM file system where there is one so
// that the disk does not set the rate, and once a pass is done that
// directory must be empty and no descriptor the pass opened still open,
// which holds whether scratch files have names or not. Any difference
// aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fuzz_files.h"
#include "model.h"
#include "partition_pass.h"
#include "platform.h"
#include "report_files.h"

namespace {

// Where the scratch directory goes: the first of these on a RAM file
// system, or else the disk's temporary directory.
const char* const RAM_PARENTS[] = {"/dev/shm", "/tmp"};
const char* const DISK_PARENT = "/tmp";
constexpr char SCRATCH_TEMPLATE[] = "/pairsift_fuzz_XXXXXX";
constexpr size_t SCRATCH_PATH_SIZE = 64;
constexpr size_t LISTING_BUFFER_SIZE = 4096;

// The budgets run from a byte to a few kilobytes, to force many
// partitions, splits again, groups of equal lines and merges in several
// steps.
constexpr size_t BUDGET_RANGE = 4096;
constexpr size_t BUDGET_STEP = 37;
constexpr size_t FAN_OUT_RANGE = 7;
constexpr size_t WORKER_RANGE = 3;

// The directory the partitioned path runs in, and the fuzzer's own, given
// back after each pass since the fuzzer reads its corpus and writes its
// findings by relative names.
struct ScratchDirectory {
    char path[SCRATCH_PATH_SIZE];
    int fd;
    int home;
    int descriptors; // /proc/self/fd, kept open to count what is open
};

bool is_ram_file_system(const char* path)
{
    struct statfs status;
    return statfs(path, &status) == 0 && (status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC);
}

bool make_directory_in(const char* parent, ScratchDirectory* scratch)
{
    std::snprintf(scratch->path, sizeof scratch->path, "%s%s", parent, SCRATCH_TEMPLATE);
    return mkdtemp(scratch->path) != nullptr;
}

bool make_directory_in_ram(ScratchDirectory* scratch)
{
    for (const char* parent : RAM_PARENTS) {
        if (is_ram_file_system(parent) && make_directory_in(parent, scratch))
            return true;
    }
    return false;
}

ScratchDirectory made_scratch = {"", -1, -1, -1};

// An empty directory is all a run that went well leaves; one that
// aborted keeps its leftovers for a look.
void remove_scratch_directory()
{
    (void)rmdir(made_scratch.path);
}

// Made on the first call.
const ScratchDirectory& scratch_directory()
{
    if (made_scratch.fd >= 0)
        return made_scratch;
    bool in_ram = make_directory_in_ram(&made_scratch);
    if (!in_ram && !make_directory_in(DISK_PARENT, &made_scratch))
        fail("no scratch directory");
    made_scratch.fd = open(made_scratch.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    made_scratch.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    made_scratch.descriptors = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made_scratch.fd < 0 || made_scratch.home < 0 || made_scratch.descriptors < 0)
        fail("cannot open the scratch directory");
    std::fprintf(stderr, "pairsift_fuzz_partitioned: scratch files in %s%s\n", made_scratch.path,
        in_ram ? " (RAM)" : " (no RAM file system found)");
    std::atexit(remove_scratch_directory);
    return made_scratch;
}

// The entries of an open directory other than "." and "..", read from
// its start again: two system calls for a small directory.
int count_entries(int directory)
{
    if (lseek(directory, 0, SEEK_SET) != 0)
        fail("cannot rewind a directory");
    alignas(8) char buffer[LISTING_BUFFER_SIZE];
    int entries = 0;
    for (;;) {
        long got = syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (got < 0)
            fail("cannot list a directory");
        if (got == 0)
            return entries;
        for (long at = 0; at < got;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            entries += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
            at += entry->d_reclen;
        }
    }
}

void enter(const ScratchDirectory& scratch)
{
    if (fchdir(scratch.fd) != 0)
        fail("cannot enter the scratch directory");
}

void leave(const ScratchDirectory& scratch)
{
    if (fchdir(scratch.home) != 0)
        fail("cannot leave the scratch directory");
}

void check_tally(const InputTally& tally, const std::string& raw)
{
    std::string text = model_read_text(raw);
    if (tally.bytes != text.size() || tally.line_count != model_line_count(text))
        fail("the partitioned path's figures differ from the model's");
}

PartitionSettings settings_for(size_t size)
{
    return PartitionSettings {1 + (size * BUDGET_STEP) % BUDGET_RANGE, 2 + static_cast<int>(size % FAN_OUT_RANGE),
        1 + static_cast<int>(size % WORKER_RANGE), 1};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInputs& inputs = fuzz_inputs(data, size);
    FuzzReports& reports = stale_reports();
    const ScratchDirectory& scratch = scratch_directory();
    int open_before = count_entries(scratch.descriptors);
    enter(scratch);
    ReportFiles files;
    open_reports(reports, &files);
    InputTally tally1, tally2;
    InputFile file1 = {inputs.files[0].path, NO_FILE, FileInfo {}};
    InputFile file2 = {inputs.files[1].path, NO_FILE, FileInfo {}};
    PartitionStatus status = write_reports_in_partitions(InputSource {&file1, nullptr}, InputSource {&file2, nullptr},
        FUZZ_FILE1_NAME, FUZZ_FILE2_NAME, random_seed(), settings_for(size), &files, &tally1, &tally2);
    if (status != PartitionStatus::ok)
        fail("the partitioned path failed");
    if (finish_report_files(&files, true) != FinishStatus::written)
        fail("writing a report failed");
    if (count_entries(scratch.fd) != 0)
        fail("a scratch file was left behind in the directory");
    if (count_entries(scratch.descriptors) != open_before)
        fail("a descriptor was left open: a scratch file, named or not, not closed");
    leave(scratch);
    check_tally(tally1, inputs.raw[0]);
    check_tally(tally2, inputs.raw[1]);
    check_reports(reports, model_reports(inputs.raw[0], inputs.raw[1], FUZZ_FILE1_NAME, FUZZ_FILE2_NAME),
        "the partitioned path");
    return 0;
}
