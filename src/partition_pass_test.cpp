#include "partition_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input_conventions.h"
#include "model.h"
#include "partition_files.h"
#include "report_files.h"
#include "report_pass.h"
#include "test_support.h"

namespace {

const int NO_FAN_OUT = 0;

// What the pass is given: the files to read, or lists already loaded,
// file1's with its records or with its lines found as they are read.
enum class Given { FILES, LISTS, LISTS_FILE1_FOUND_AS_READ };
const Given GIVEN_IN_TURN[] = {Given::FILES, Given::LISTS, Given::FILES, Given::LISTS_FILE1_FOUND_AS_READ};

// The pass writes its scratch files into the current directory, so each
// case runs inside its own scratch directory.
class Partitioned : public InsideScratchDir<ProgramTest> {
protected:
    struct Outcome {
        PartitionStatus status;
        ModelReports reports;
        InputTally tally1, tally2;
    };

    // Runs the partitioned pass on files f1 and f2 (or on lists loaded
    // from them) and reads the reports back.
    Outcome run_partitioned(const std::string& raw1, const std::string& raw2, uint64_t budget, int fan_out,
        Given given, int side_by_side)
    {
        put("f1", raw1);
        put("f2", raw2);
        ReportFiles reports;
        EXPECT_EQ(open_report_files(REPORT_NAMES, DIRECTORY_LOCK_WAIT_MS, &reports), REPORT_COUNT);
        LineList list1 = {}, list2 = {};
        InputFile file1, file2;
        EXPECT_EQ(open_input_file("f1", &file1), InputStatus::ok);
        EXPECT_EQ(open_input_file("f2", &file2), InputStatus::ok);
        InputSource input1 = {&file1, nullptr}, input2 = {&file2, nullptr};
        if (given != Given::FILES) {
            LineRecords records1 = given == Given::LISTS ? LineRecords::kept : LineRecords::found_as_read;
            EXPECT_EQ(load_line_list("f1", reports_being_written(reports), records1, &list1), InputStatus::ok);
            EXPECT_EQ(
                load_line_list("f2", reports_being_written(reports), LineRecords::kept, &list2), InputStatus::ok);
            input1 = InputSource {nullptr, &list1};
            input2 = InputSource {nullptr, &list2};
            close_input_file(&file1);
            close_input_file(&file2);
        }
        Outcome outcome;
        PartitionSettings settings = {budget, fan_out == NO_FAN_OUT ? 64 : fan_out, 3, side_by_side};
        outcome.status = write_reports_in_partitions(
            input1, input2, "f1", "f2", random_seed(), settings, &reports, &outcome.tally1, &outcome.tally2);
        EXPECT_TRUE(file1.file == NO_FILE && file2.file == NO_FILE) << "a file given is closed";
        EXPECT_TRUE(list1.records == nullptr && list1.input.bytes == nullptr) << "a list given is released";
        EXPECT_TRUE(list2.records == nullptr && list2.input.bytes == nullptr) << "a list given is released";
        finish_report_files(&reports, outcome.status == PartitionStatus::ok);
        outcome.reports = ModelReports {report("unique1"), report("unique2"), report("common")};
        std::vector<std::string> left = names_in_dir(dir);
        EXPECT_EQ(left, (std::vector<std::string> {"common", "f1", "f2", "unique1", "unique2"}))
            << "no scratch file is left";
        return outcome;
    }

    // Reports as the model's, and statistics as the in-memory path's.
    void expect_as_model(const std::string& raw1, const std::string& raw2, uint64_t budget, int fan_out,
        const std::string& label, Given given = Given::FILES, int side_by_side = 1)
    {
        Outcome got = run_partitioned(raw1, raw2, budget, fan_out, given, side_by_side);
        ModelReports want = model_reports(raw1, raw2, "f1", "f2");
        EXPECT_EQ(got.status, PartitionStatus::ok) << label;
        EXPECT_TRUE(got.reports.unique1 == want.unique1) << label << "\n" << got.reports.unique1;
        EXPECT_TRUE(got.reports.unique2 == want.unique2) << label << "\n" << got.reports.unique2;
        EXPECT_TRUE(got.reports.common == want.common) << label << "\n" << got.reports.common;
        std::string text1 = model_read_text(raw1), text2 = model_read_text(raw2);
        EXPECT_EQ(got.tally1.bytes, text1.size()) << label;
        EXPECT_EQ(got.tally2.bytes, text2.size()) << label;
        auto lines = [](const std::string& text) {
            return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')
                + (!text.empty() && text.back() != '\n'));
        };
        EXPECT_EQ(got.tally1.line_count, lines(text1)) << label;
        EXPECT_EQ(got.tally2.line_count, lines(text2)) << label;
    }
};


// Budgets from ample (one partition) to tiny (every partition split again
// until the levels run out), and fan-outs down to two, where the runs are
// merged in several steps: the reports are the model's every time.
TEST_F(Partitioned, SameAsModelOnRandomInputsAtAnyBudget)
{
    std::mt19937 rng(20261223);
    struct Setting {
        uint64_t budget;
        int fan_out;
    };
    const Setting settings[] = {{UINT64_MAX / 4, NO_FAN_OUT}, {1 << 20, NO_FAN_OUT}, {1, 3}, {1, 2}, {200, 64}, {2000, 5}};
    for (int round = 0; round < 60; round++) {
        std::string raw1 = random_nasty_file(rng, 400, 64);
        std::string raw2 = rng() % 4 == 0 ? raw1 : random_nasty_file(rng, 400, 64);
        // Now and then a byte-order mark, UTF-16 ones included.
        const std::string marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
        if (rng() % 5 == 0)
            raw1 = marks[rng() % std::size(marks)] + raw1;
        if (rng() % 5 == 0)
            raw2 = marks[rng() % std::size(marks)] + raw2;
        for (const Setting& setting : settings) {
            expect_as_model(raw1, raw2, setting.budget, setting.fan_out,
                "budget " + std::to_string(setting.budget) + ", fan-out " + std::to_string(setting.fan_out) + ": "
                    + testing::PrintToString(raw1) + " / " + testing::PrintToString(raw2),
                GIVEN_IN_TURN[round % std::size(GIVEN_IN_TURN)], 1 + round % 4);
            if (HasFailure())
                return;
        }
    }
}

// Word lines with many repeats, enough for a few thousand partitions
// under a tiny budget and several merge steps.
TEST_F(Partitioned, ManyPartitionsAndMergeSteps)
{
    std::mt19937 rng(3);
    std::string raw1, raw2;
    for (int i = 0; i < 6000; i++) {
        raw1 += "word " + std::to_string(rng() % 3000) + (rng() % 7 == 0 ? " \r\n" : "\n");
        raw2 += "WORD " + std::to_string(rng() % 3000) + "\n";
    }
    expect_as_model(raw1, raw2, 4096, 8, "fan-out 8");
    expect_as_model(raw1, raw2, 4096, 64, "the widest fan-out");
    expect_as_model(raw1, raw2, 4096, 64, "four partitions side by side", Given::FILES, 4);
}

// A budget of a few hundred KB, as DOS without XMS has, and DOS's few
// handles: inputs several times the budget still give the model's
// reports, through buffers sized down to the budget.
TEST_F(Partitioned, BudgetOfAFewHundredKilobytes)
{
    std::mt19937 rng(580);
    std::string raw1, raw2;
    for (int i = 0; i < 40000; i++) {
        std::string word = "line " + std::to_string(rng() % 30000) + " of some words";
        raw1 += word + "\n";
        raw2 += (rng() % 3 == 0 ? "LINE " + std::to_string(rng() % 30000) + " OF SOME WORDS" : word) + "\r\n";
    }
    expect_as_model(raw1, raw2, 160 * 1024, 6, "a DOS budget");
    expect_as_model(raw1, raw2, 400 * 1024, 2, "a DOS budget, two handles a split", Given::LISTS);
    expect_as_model(
        raw1, raw2, 400 * 1024, 2, "a DOS budget, file1 without records", Given::LISTS_FILE1_FOUND_AS_READ);
}

// One group of equal lines larger than the budget cannot be split by any
// hash bits: the pass stops splitting and compares it as it is.
TEST_F(Partitioned, OneGroupLargerThanTheBudget)
{
    std::string raw1 = "other\nsame\nSAME\n", raw2;
    for (int i = 0; i < 5000; i++)
        raw2 += i % 1000 == 0 ? "different " + std::to_string(i) + "\n" : std::string(i % 2 ? "same\n" : "Same\n");
    expect_as_model(raw1, raw2, 1024, 4, "one large group");
}

// The same bytes as the in-memory path, on inputs with long lines.
TEST_F(Partitioned, SameAsInMemoryPathWithLongLines)
{
    std::string big(300000, 'q');
    std::string raw1 = "a\n" + big + "\nb\n" + big + "Q\nc";
    std::string raw2 = "B\n" + big + "\n" + big + "\nd\n";
    expect_as_model(raw1, raw2, 1000, 2, "long lines");
}

} // namespace
