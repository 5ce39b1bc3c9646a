// libFuzzer target for the partitioned path: the inputs (cut as for
// pairsift_fuzz) go through it with a tiny budget, fan-out and worker
// count taken from the input, in a directory of its own that must be
// empty again afterwards, and its three reports and its figures must be
// what the plain model makes of the same bytes. Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_files.h"
#include "model.h"
#include "partition_pass.h"
#include "platform.h"
#include "report_files.h"

namespace {

// The budgets run from a byte to a few kilobytes, to force many
// partitions, splits again, groups of equal lines and merges in several
// steps.
constexpr size_t BUDGET_RANGE = 4096;
constexpr size_t BUDGET_STEP = 37;
constexpr size_t FAN_OUT_RANGE = 7;
constexpr size_t WORKER_RANGE = 3;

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
    static ScratchDirectory scratch = make_scratch_directory();
    enter(&scratch);
    ReportFiles files;
    open_reports(reports, &files);
    rewrite_report_files(&files);
    InputTally tally1, tally2;
    PartitionStatus status = write_reports_in_partitions(InputSource {inputs.files[0].path, nullptr},
        InputSource {inputs.files[1].path, nullptr}, FUZZ_FILE1_NAME, FUZZ_FILE2_NAME, random_seed(),
        settings_for(size), &files.streams[UNIQUE1], &files.streams[UNIQUE2], &files.streams[COMMON], &tally1,
        &tally2);
    if (status != PartitionStatus::ok)
        fail("the partitioned path failed");
    if (finish_report_files(&files, true) != FinishStatus::written)
        fail("writing a report failed");
    check_no_scratch_left();
    leave(&scratch);
    check_tally(tally1, inputs.raw[0]);
    check_tally(tally2, inputs.raw[1]);
    check_reports(reports, model_reports(inputs.raw[0], inputs.raw[1], FUZZ_FILE1_NAME, FUZZ_FILE2_NAME),
        "the partitioned path");
    return 0;
}
