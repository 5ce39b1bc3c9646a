#include "run_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace {

// Scratch files go into the current directory, so each case runs inside
// its own scratch directory.
using RunMerge = InsideScratchDir<ScratchTest>;

std::string body_of(uint64_t number)
{
    std::string body = "<";
    body += std::to_string(number);
    body += ">";
    return body;
}

// A record whose body names its number, so the merged bytes show the order.
void put_record(ScratchFile* file, uint64_t number)
{
    std::string body = body_of(number);
    write_record_header(file, number, body.size());
    write_bytes(&file->out, body.data(), body.size());
    file->bytes += body.size();
}

// Runs of numbers in order, some of them in one file one after another
// and some empty, merged with fan-outs down to two (several steps): the
// bodies come out in number order, each once, whatever the fan-out.
TEST_F(RunMerge, RunsComeOutInNumberOrderAtAnyFanOut)
{
    const std::vector<std::vector<std::vector<uint64_t>>> files = {
        {{0, 4, 9, 17}, {}, {2, 3}},
        {{1, 5, 6}, {7, 8, 20, 21, 22}},
        {{}},
        {{10}, {11, 12}, {13, 19}, {14, 15, 16, 18}},
    };
    std::string want;
    for (uint64_t number = 0; number <= 22; number++)
        want += body_of(number);
    for (size_t fan_out : {2, 3, 5, 100}) {
        ScratchFile scratch[4] = {};
        Runs runs = {};
        for (size_t f = 0; f < files.size(); f++) {
            ASSERT_TRUE(create_scratch_file(SCRATCH_SETS, 4096, &scratch[f]));
            for (const std::vector<uint64_t>& run : files[f]) {
                ASSERT_TRUE(start_run(&runs, &scratch[f]));
                for (uint64_t number : run)
                    put_record(&scratch[f], number);
            }
            ASSERT_TRUE(finish_scratch_file(&scratch[f]));
        }
        end_runs(&runs);
        FileHandle out = open_for_writing(path("merged").c_str());
        ASSERT_NE(out, NO_FILE);
        OutputStream stream = output_stream_on(out);
        EXPECT_TRUE(merge_runs(&runs, fan_out, MergeBuffers {4096, 4096}, &stream)) << "fan-out " << fan_out;
        EXPECT_TRUE(flush_output(&stream));
        release_output(&stream);
        close_file(out);
        EXPECT_EQ(runs.run, nullptr) << "the runs are released";
        for (ScratchFile& file : scratch)
            remove_scratch_file(&file);
        EXPECT_EQ(report("merged"), want) << "fan-out " << fan_out;
        EXPECT_EQ(names_in_dir(dir), std::vector<std::string> {"merged"}) << "no merge step is left";
    }
}

} // namespace
