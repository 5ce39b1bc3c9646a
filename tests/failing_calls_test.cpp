// The fault sweep: whole runs of the test build pairsift_failing (and its
// partitioned twin) in which the n-th call of one kind fails with one
// error, for every n the run reaches. Each run must end either with 0 and
// the right reports (the fault was survivable) or with a documented status
// and each report as that status leaves it, the inputs unchanged and no
// other file left in the directory or the temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "failing_call_kinds.h"
#include "test_support.h"

namespace {

struct FailingCase {
    FailingCallKind kind;
    const char* error;
    // The one error of its kind also tried without old reports and on the
    // UTF-16 pair.
    bool widest;
    // Every later call of the kind fails too, as a disk that stays full.
    bool and_later = false;
    // A fault the program has a way around: every run must succeed.
    bool survivable = false;
};

// For the names of failing cases.
void PrintTo(const FailingCase& failing, std::ostream* out)
{
    *out << FAILING_CALL_KIND_NAMES[failing.kind] << (failing.and_later ? " from then on " : " ") << failing.error;
}

// An error per way the call fails in the field.
const FailingCase FAILING_CASES[] = {
    // Files: a name refused, a full disk or table of descriptors, a
    // failing device.
    {FAIL_OPEN, "EACCES", true}, {FAIL_OPEN, "ENOSPC", false}, {FAIL_OPEN, "EIO", false},
    {FAIL_OPEN, "EMFILE", false}, {FAIL_READ, "EIO", true}, {FAIL_WRITE, "ENOSPC", true},
    {FAIL_WRITE, "EIO", false}, {FAIL_CLOSE, "EIO", true}, {FAIL_SEEK, "EIO", true},
    {FAIL_STAT, "EIO", true}, {FAIL_STAT, "EACCES", false}, {FAIL_TRUNCATE, "EIO", true},
    {FAIL_CHMOD, "EPERM", true},
    // Names and the directory.
    {FAIL_RENAME, "EIO", true}, {FAIL_RENAME, "EACCES", false}, {FAIL_EXCHANGE, "EIO", true},
    {FAIL_LINK, "EIO", true}, {FAIL_UNLINK, "EIO", true}, {FAIL_UNLINK, "EACCES", false},
    {FAIL_LOCK, "ENOLCK", true}, {FAIL_LIST, "EACCES", true}, {FAIL_LIST, "EMFILE", false},
    // Memory.
    {FAIL_MAP, "ENOMEM", true}, {FAIL_ALLOCATE, "ENOMEM", true},
    // Conditions that last: a failing device, a full disk, memory gone.
    // Not so open: its lasting causes (a full table of descriptors) pass
    // as the run closes its files, and a run that can open nothing more
    // cannot empty a report.
    {FAIL_READ, "EIO", false, true}, {FAIL_WRITE, "ENOSPC", false, true}, {FAIL_ALLOCATE, "ENOMEM", false, true},
    {FAIL_MAP, "ENOMEM", false, true}, {FAIL_UNLINK, "EIO", false, true},
    // Transfers cut short or interrupted (as Linux may interrupt a call
    // after a stop and continue), which are no failure.
    {FAIL_READ, "SHORT", false, false, true}, {FAIL_WRITE, "SHORT", false, false, true},
    {FAIL_READ, "EINTR", false, false, true}, {FAIL_WRITE, "EINTR", false, false, true},
    {FAIL_LOCK, "EINTR", false, false, true},
    // What a system may lack, with a way around it: a file system that
    // cannot exchange names, link an unnamed file or map; a kernel without
    // getrandom; no thread to spare; more processors than the set asked
    // for holds (EINVAL); an open-file limit that cannot be raised.
    {FAIL_EXCHANGE, "EINVAL", true, false, true}, {FAIL_LINK, "EPERM", true, false, true},
    {FAIL_MAP, "ENODEV", true, false, true}, {FAIL_RANDOM, "ENOSYS", true, false, true},
    {FAIL_THREAD, "EAGAIN", true, false, true}, {FAIL_LIMIT, "EINVAL", true, false, true},
    {FAIL_LIMIT, "EPERM", false, false, true},
};

// Every n up to this, then a spread up to the last call.
constexpr unsigned long EVERY_CALL_UP_TO = 200;
constexpr unsigned long SPREAD_POINTS = 50;
// A run takes milliseconds: one still going after this has hung.
constexpr const char* RUN_TIMEOUT_SECONDS = "30";

const std::map<int, const char*> DOCUMENTED_STATUSES = {
    {0, "success"}, {246, "writing failed"}, {247, "loading file2 failed"}, {248, "loading file1 failed"},
    {250, "creating common failed"}, {251, "creating unique2 failed"}, {252, "creating unique1 failed"},
};

struct Pair {
    std::string name1, raw1, name2, raw2;
};

// A few hundred lines each: case variants of one another, repeats, blank
// lines, file2 in CR LF; or file2 in UTF-16 with its mark.
Pair sweep_pair(bool utf16)
{
    std::mt19937 rng(utf16 ? 16 : 8);
    auto line = [&rng](int words) {
        std::string text = "item " + std::to_string(rng() % words);
        if (rng() % 3 == 0)
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        if (rng() % 17 == 0)
            text = rng() % 2 == 0 ? "" : " \t";
        return text;
    };
    Pair pair {"left.txt", "", "right.txt", ""};
    for (int i = 0; i < 300; i++)
        pair.raw1 += line(400) + "\n";
    std::string text2;
    for (int i = 0; i < 250; i++)
        text2 += line(400) + (utf16 ? "\n" : "\r\n");
    if (!utf16) {
        pair.raw2 = text2;
        return pair;
    }
    pair.raw2 = "\xFF\xFE";
    for (char c : text2) {
        pair.raw2 += c;
        pair.raw2 += '\0';
    }
    return pair;
}

const std::string OLD_REPORT_PREFIX = "an old report of an earlier run: ";

struct Outcome {
    int status;
    std::string out;
    std::map<std::string, unsigned long> record;
};

std::map<std::string, unsigned long> read_record(const std::string& path)
{
    std::map<std::string, unsigned long> record;
    std::ifstream in(path);
    std::string key;
    long value;
    while (in >> key >> value)
        record[key] = static_cast<unsigned long>(value);
    return record;
}

class FailingCalls : public ::testing::TestWithParam<std::tuple<FailingCase, bool>> {
protected:
    void SetUp() override
    {
        if (!running_directly())
            GTEST_SKIP() << "the sweep runs its own Linux test build, not the program under the launcher";
        base = make_scratch_dir();
        dir = base + "/run";
        temporary = base + "/tmp";
        record_path = base + "/record";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!base.empty())
            remove_scratch_dir(base);
    }

    bool partitioned() const { return std::get<1>(GetParam()); }

    // The directory as a run starts: the inputs, and the old reports or none.
    void prepare(const Pair& pair, bool old_reports) const
    {
        for (const std::string& name : names_in_dir(dir))
            ASSERT_EQ(unlink((dir + "/" + name).c_str()), 0) << name;
        write_file(dir + "/" + pair.name1, pair.raw1);
        write_file(dir + "/" + pair.name2, pair.raw2);
        if (old_reports)
            for (const char* name : REPORT_NAMES)
                write_file(dir + "/" + name, OLD_REPORT_PREFIX + name + "\r\n");
    }

    Outcome run(const Pair& pair, const std::string& fail) const
    {
        unlink(record_path.c_str());
        std::vector<std::string> command {"env", "TMPDIR=" + temporary, "PAIRSIFT_FAIL_RECORD=" + record_path};
        if (!fail.empty())
            command.push_back("PAIRSIFT_FAIL=" + fail);
        command.insert(command.end(), {"timeout", "-s", "KILL", RUN_TIMEOUT_SECONDS,
            partitioned() ? PAIRSIFT_DEFAULT_PARTITIONED_FAILING_PROGRAM : PAIRSIFT_DEFAULT_FAILING_PROGRAM});
        RunResult result = run_command(dir, command, {pair.name1, pair.name2});
        return {result.status, result.out, read_record(record_path)};
    }

    std::string base;        // holds the three below
    std::string dir;         // where the program runs
    std::string temporary;   // its TMPDIR
    std::string record_path; // the test build's record of its calls
    bool left_for_next_run = false;
    std::map<int, int> statuses; // how the runs of the sweep ended

    FailingCallKind failing_kind() const { return std::get<0>(GetParam()).kind; }

    static bool is_expected_name(const Pair& pair, const std::string& name)
    {
        if (name == pair.name1 || name == pair.name2)
            return true;
        for (const char* report : REPORT_NAMES)
            if (name == report)
                return true;
        return false;
    }

    // .REPORT.PID-START.RANDOM.pairsift-tmp
    static bool is_temporary_report_name(const std::string& name)
    {
        for (const char* report : REPORT_NAMES) {
            std::string prefix = std::string(".") + report + ".";
            std::string suffix = ".pairsift-tmp";
            if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0
                || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::string identity = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (identity.find_first_not_of("0123456789abcdef-.") == std::string::npos)
                return true;
        }
        return false;
    }

    // What a run leaves, checked against what its status promises.
    void expect_outcome(const Pair& pair, bool old_reports, const Outcome& outcome, const Outcome& clean,
        const std::map<std::string, std::string>& clean_reports, const std::string& context)
    {
        if (std::get<0>(GetParam()).survivable) {
            EXPECT_EQ(outcome.status, 0) << context << ": a fault the program has a way around";
        }
        auto documented = DOCUMENTED_STATUSES.find(outcome.status);
        ASSERT_NE(documented, DOCUMENTED_STATUSES.end())
            << context << ": status " << outcome.status << " (137: hung or killed; -1: not an exit)";
        std::string status_context = context + ", status " + std::to_string(outcome.status) + " (" + documented->second + ")";
        // Errors on standard output are ignored: a write that failed there
        // loses what it held, and a disk that stays full all after it.
        const FailingCase& failing = std::get<0>(GetParam());
        auto descriptor = outcome.record.find("failed_descriptor");
        bool lost_standard_output = descriptor != outcome.record.end() && descriptor->second == 1;
        const std::string& wanted_out = outcome.status == 0 ? clean.out : BANNER;
        if (failing.kind == FAIL_WRITE && failing.and_later) {
            EXPECT_EQ(wanted_out.substr(0, outcome.out.size()), outcome.out) << status_context;
        } else if (!lost_standard_output) {
            EXPECT_EQ(outcome.out, wanted_out)
                << status_context << (outcome.status == 0 ? "" : ": a failed run prints the banner alone");
        }

        // How the status leaves each report, in the order they are opened.
        int failed_report = outcome.status >= 250 ? 252 - outcome.status : 3;
        for (int i = 0; i < 3; i++) {
            std::string name = REPORT_NAMES[i];
            std::string report_path = dir + "/" + name;
            bool exists = file_exists(report_path);
            std::string got = exists ? read_file(report_path) : "";
            std::string old = OLD_REPORT_PREFIX + name + "\r\n";
            if (outcome.status == 0) {
                EXPECT_EQ(got, clean_reports.at(name)) << status_context << ": " << name;
            } else if (i >= failed_report) {
                // Not created: left as it was.
                EXPECT_EQ(exists, old_reports) << status_context << ": " << name;
                if (old_reports) {
                    EXPECT_EQ(got, old) << status_context << ": " << name << " is left as it was";
                }
            } else {
                EXPECT_EQ(got, "") << status_context << ": " << name << " is left empty";
                if (old_reports) {
                    EXPECT_TRUE(exists) << status_context << ": " << name;
                }
            }
        }

        EXPECT_EQ(read_file(dir + "/" + pair.name1), pair.raw1) << status_context << ": file1 changed";
        EXPECT_EQ(read_file(dir + "/" + pair.name2), pair.raw2) << status_context << ": file2 changed";
        for (const std::string& name : names_in_dir(dir)) {
            if (is_expected_name(pair, name))
                continue;
            // A removal that fails leaves the old report under the run's
            // temporary name, which carries its identity: the next run removes it.
            if (failing_kind() == FAIL_UNLINK && is_temporary_report_name(name)) {
                left_for_next_run = true;
                continue;
            }
            ADD_FAILURE() << status_context << ": left behind in the directory: " << name;
        }
        for (const std::string& name : names_in_dir(temporary)) {
            ADD_FAILURE() << status_context << ": left behind in the temporary directory: " << name;
            unlink((temporary + "/" + name).c_str());
        }
    }

    // Every call of the case's kind that one run makes, failed in turn.
    void sweep(const Pair& pair, bool old_reports)
    {
        const FailingCase& failing = std::get<0>(GetParam());
        const char* kind = FAILING_CALL_KIND_NAMES[failing.kind];
        std::string setting = std::string(partitioned() ? "partitioned" : "in memory") + ", "
            + (pair.raw2.rfind("\xFF\xFE", 0) == 0 ? "UTF-16 file2" : "CR LF file2") + ", "
            + (old_reports ? "old reports" : "no old reports");

        prepare(pair, old_reports);
        Outcome clean = run(pair, "");
        ASSERT_EQ(clean.status, 0) << setting << ": the run without a fault";
        ASSERT_FALSE(clean.record.empty()) << setting << ": the test build wrote no record of its calls";
        std::map<std::string, std::string> clean_reports;
        for (const char* name : REPORT_NAMES)
            clean_reports[name] = read_file(dir + "/" + name);
        ModelReports want = model_reports(pair.raw1, pair.raw2, pair.name1, pair.name2);
        ASSERT_EQ(clean_reports["unique1"], want.unique1) << setting;
        ASSERT_EQ(clean_reports["unique2"], want.unique2) << setting;
        ASSERT_EQ(clean_reports["common"], want.common) << setting;

        unsigned long calls = clean.record[kind];
        std::vector<unsigned long> points;
        for (unsigned long n = 1; n <= std::min(calls, EVERY_CALL_UP_TO); n++)
            points.push_back(n);
        for (unsigned long i = 1; calls > EVERY_CALL_UP_TO && i <= SPREAD_POINTS; i++)
            points.push_back(EVERY_CALL_UP_TO + (calls - EVERY_CALL_UP_TO) * i / SPREAD_POINTS);
        // One past the last: a run that no longer reaches the failing call.
        points.push_back(calls + 1);

        for (unsigned long n : points) {
            prepare(pair, old_reports);
            std::string fail
                = std::string(kind) + ":" + std::to_string(n) + (failing.and_later ? "+:" : ":") + failing.error;
            Outcome outcome = run(pair, fail);
            std::string context = setting + ", " + fail + " of " + std::to_string(calls);
            left_for_next_run = false;
            expect_outcome(pair, old_reports, outcome, clean, clean_reports, context);
            if (left_for_next_run && !HasFailure()) {
                Outcome next = run(pair, "");
                EXPECT_EQ(next.status, 0) << context << ", the next run";
                for (const std::string& name : names_in_dir(dir))
                    EXPECT_TRUE(is_expected_name(pair, name)) << context << ": the next run left " << name;
            }
            if (HasFailure())
                return; // the first case that shows a fault is the one to read
            statuses[outcome.status]++;
            if (n <= calls) {
                EXPECT_EQ(outcome.record["reached"], 1u) << context << ": the failing call was never made";
            }
            if (n > calls) {
                EXPECT_EQ(outcome.record["reached"], 0u) << context << ": more calls than the run without a fault";
            }
        }
    }
};

TEST_P(FailingCalls, EveryCallOfTheKindFailedInTurn)
{
    bool widest = std::get<0>(GetParam()).widest;
    sweep(sweep_pair(false), true);
    if (widest && !HasFailure())
        sweep(sweep_pair(false), false);
    if (widest && !HasFailure())
        sweep(sweep_pair(true), true);
    std::string ends;
    for (const auto& [status, runs] : statuses)
        ends += " " + std::to_string(runs) + " x " + std::to_string(status);
    std::printf("runs that ended with each status:%s\n", ends.c_str());
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<FailingCase, bool>>& info)
{
    const FailingCase& failing = std::get<0>(info.param);
    return std::string(FAILING_CALL_KIND_NAMES[failing.kind]) + "_" + failing.error
        + (failing.and_later ? "_from_then_on" : "") + (std::get<1>(info.param) ? "_partitioned" : "_in_memory");
}

INSTANTIATE_TEST_SUITE_P(FaultsOfEachKind, FailingCalls,
    ::testing::Combine(::testing::ValuesIn(FAILING_CASES), ::testing::Bool()), case_name);

} // namespace
