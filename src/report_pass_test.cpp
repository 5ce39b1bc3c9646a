#include "report_pass.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "model.h"
#include "input_conventions.h"
#include "report_format.h"
#include "test_support.h"
#include "worker_pool.h"

namespace {

// Segment sizes for the runs among threads: small segments cut even small
// inputs into many, so that every share has lines and the rounds are many.
constexpr size_t SEGMENT_SIZES[] = {1, 5, 64, SEGMENT_BYTES};

// A list over a copy of `raw`, read as a text file would be; `shares` 0:
// the count make_line_list picks, else its lines are found in that many.
LineList list_of(
    const std::string& raw, int shares = 0, LineRecords records = LineRecords::kept, size_t segment_bytes = SEGMENT_BYTES)
{
    InputBytes input = {};
    input.bytes = static_cast<char*>(std::malloc(raw.size() + 1));
    std::memcpy(input.bytes, raw.data(), raw.size());
    input.size = apply_input_conventions(input.bytes, raw.size());
    LineList list;
    InputStatus status = segment_bytes != SEGMENT_BYTES ? make_line_list_cut(input, &list, records, shares, segment_bytes)
        : records == LineRecords::found_as_read          ? make_line_list_without_records(input, &list)
        : shares == 0                                     ? make_line_list(input, &list)
                                                         : make_line_list_in_shares(input, &list, shares);
    if (status != InputStatus::ok)
        std::abort();
    return list;
}

class WriteReports : public ScratchTest {
protected:
    // A report written into a pipe, not a file; -1: none.
    int piped_report = -1;
    // Whether each report's last flush succeeded, when a test expects
    // some to fail; else run() expects all to.
    bool check_flushes = true;
    bool flushed[REPORT_COUNT] = {};

    // `shares` 0: the count write_reports picks; else forced.
    // `records1`: whether file1 keeps its records (a run's never does).
    ModelReports run(const std::string& raw1, const std::string& raw2, const char* file1, const char* file2,
        int shares = 0, LineRecords records1 = LineRecords::kept, size_t segment_bytes = SEGMENT_BYTES)
    {
        LineList list1 = list_of(raw1, shares, records1, segment_bytes);
        LineList list2 = list_of(raw2, shares, LineRecords::kept, segment_bytes);
        OutputStream streams[REPORT_COUNT];
        FileHandle files[REPORT_COUNT];
        int channel[2] = {-1, -1};
        std::string piped;
        std::thread reader;
        for (int i = 0; i < REPORT_COUNT; i++) {
            if (i == piped_report) {
                if (pipe(channel) != 0)
                    std::abort();
                files[i] = channel[1];
                reader = std::thread([&] {
                    char piece[4096];
                    ssize_t got;
                    while ((got = read(channel[0], piece, sizeof piece)) > 0)
                        piped.append(piece, static_cast<size_t>(got));
                });
            } else {
                files[i] = open_for_writing(path(REPORT_NAMES[i]).c_str());
                if (files[i] == NO_FILE || !cut_file(files[i], 0))
                    std::abort();
            }
            streams[i] = output_stream_on(files[i]);
        }
        uint64_t key = random_seed();
        if (shares == 0)
            EXPECT_EQ(write_reports(list1, list2, file1, file2, key, streams), PassStatus::ok);
        else
            EXPECT_EQ(write_reports_in_shares(list1, list2, file1, file2, key, streams, shares), PassStatus::ok);
        for (int i = 0; i < REPORT_COUNT; i++) {
            flushed[i] = flush_output(&streams[i]);
            if (check_flushes) {
                EXPECT_TRUE(flushed[i]) << REPORT_NAMES[i];
            }
            release_output(&streams[i]);
            close_file(files[i]);
        }
        release_line_list(&list1);
        release_line_list(&list2);
        ModelReports got = {report("unique1"), report("unique2"), report("common")};
        if (reader.joinable()) {
            reader.join();
            close(channel[0]);
            (piped_report == 0 ? got.unique1 : piped_report == 1 ? got.unique2 : got.common) = piped;
        }
        return got;
    }

    // The model's reports from every count of shares, file1 with its
    // records or without, in large segments and small.
    void expect_as_model_in_any_count_of_shares(const std::string& raw1, const std::string& raw2)
    {
        ModelReports want = model_reports(raw1, raw2, "f1", "f2");
        for (LineRecords records1 : {LineRecords::kept, LineRecords::found_as_read}) {
            for (int shares = 1; shares <= MAX_WORKERS; shares++) {
                size_t segment_bytes = shares % 2 ? SEGMENT_BYTES : 64;
                ModelReports got = run(raw1, raw2, "f1", "f2", shares, records1, segment_bytes);
                std::string label = std::to_string(shares) + " shares, segments of " + std::to_string(segment_bytes)
                    + (records1 == LineRecords::kept ? "" : ", file1 without records");
                EXPECT_EQ(got.unique1, want.unique1) << label;
                EXPECT_EQ(got.unique2, want.unique2) << label;
                EXPECT_EQ(got.common, want.common) << label;
            }
        }
    }

    void expect_as_model(const std::string& raw1, const std::string& raw2, const std::string& label)
    {
        ModelReports want = model_reports(raw1, raw2, "f1", "f2");
        for (LineRecords records1 : {LineRecords::kept, LineRecords::found_as_read}) {
            ModelReports got = run(raw1, raw2, "f1", "f2", 0, records1);
            std::string context = label + (records1 == LineRecords::kept ? "" : ", file1 without records");
            EXPECT_EQ(got.unique1, want.unique1) << context;
            EXPECT_EQ(got.unique2, want.unique2) << context;
            EXPECT_EQ(got.common, want.common) << context;
        }
    }

};

} // namespace






TEST_F(WriteReports, WorkedExample)
{
    ModelReports got = run(WORKED_EXAMPLE_FILE1, WORKED_EXAMPLE_FILE2, "a.txt", "b.txt");
    EXPECT_EQ(got.unique1, WORKED_EXAMPLE_UNIQUE1);
    EXPECT_EQ(got.unique2, WORKED_EXAMPLE_UNIQUE2);
    EXPECT_EQ(got.common, WORKED_EXAMPLE_COMMON);
}

TEST_F(WriteReports, EmptyFilesGiveHeadersOnly)
{
    ModelReports got = run("", "", "x", "y");
    EXPECT_EQ(got.unique1, unique_header("x"));
    EXPECT_EQ(got.unique2, unique_header("y"));
    EXPECT_EQ(got.common, common_header("x", "y"));
}

// Repeats on both sides match many to many, in file order.
TEST_F(WriteReports, RepeatedLinesOpenASetEachTime)
{
    ModelReports got = run("dup\nx\ny\nz\nw\nDUP\n", "a\nb\ndup\nDup\n", "f1", "f2");
    EXPECT_EQ(got.common,
        common_header("f1", "f2") + "\r\n0\tdup\r\n2\tdup\r\n3\tDup\r\n\r\n5\tDUP\r\n2\tdup\r\n3\tDup\r\n");
    EXPECT_EQ(got.unique1, unique_header("f1") + "1\tx\r\n2\ty\r\n3\tz\r\n4\tw\r\n");
    EXPECT_EQ(got.unique2, unique_header("f2") + "0\ta\r\n1\tb\r\n");
}

// A last line without its line-feed matches, and its entry still ends.
TEST_F(WriteReports, MissingFinalLineFeedMatchesAndEntriesEnd)
{
    ModelReports got = run("keep\nlast", "LAST\nonly", "f1", "f2");
    EXPECT_EQ(got.unique1, unique_header("f1") + "0\tkeep\r\n");
    EXPECT_EQ(got.unique2, unique_header("f2") + "1\tonly\r\n");
    EXPECT_EQ(got.common, common_header("f1", "f2") + "\r\n1\tlast\r\n0\tLAST\r\n");
}

TEST_F(WriteReports, FileNamesWithLineFeedsAreWrittenAsText)
{
    ModelReports got = run("", "", "a\nb", "c");
    EXPECT_EQ(got.unique1, "Lines unique to a\r\nb\r\n\r\n");
}


TEST_F(WriteReports, SameAsPlainModelOnRandomInputs)
{
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; round++) {
        std::string raw1 = random_nasty_file(rng, 40, 8);
        std::string raw2 = rng() % 4 == 0 ? raw1 : random_nasty_file(rng, 40, 8);
        expect_as_model(raw1, raw2, testing::PrintToString(raw1) + " / " + testing::PrintToString(raw2));
        if (HasFailure())
            return;
    }
}

// The same inputs, longer, loaded and reported in every count of
// workers: the chunks' edges fall on CRs, NULs and unterminated lines.
TEST_F(WriteReports, SameAsPlainModelOnRandomInputsInAnyCountOfShares)
{
    std::mt19937 rng(20261223);
    for (int round = 0; round < 60; round++) {
        std::string raw1 = random_nasty_file(rng, 600, 120);
        std::string raw2 = rng() % 4 == 0 ? raw1 : random_nasty_file(rng, 600, 120);
        ModelReports want = model_reports(raw1, raw2, "f1", "f2");
        size_t segment_bytes = SEGMENT_SIZES[static_cast<size_t>(round) % std::size(SEGMENT_SIZES)];
        for (int shares = 1; shares <= MAX_WORKERS; shares++) {
            for (LineRecords records1 : {LineRecords::kept, LineRecords::found_as_read}) {
                ModelReports got = run(raw1, raw2, "f1", "f2", shares, records1, segment_bytes);
                std::string label = std::to_string(shares) + " shares, segments of " + std::to_string(segment_bytes)
                    + ", file1 "
                    + (records1 == LineRecords::kept ? "with" : "without") + " records: "
                    + testing::PrintToString(raw1) + " / " + testing::PrintToString(raw2);
                EXPECT_EQ(got.unique1, want.unique1) << label;
                EXPECT_EQ(got.unique2, want.unique2) << label;
                EXPECT_EQ(got.common, want.common) << label;
            }
        }
        if (HasFailure())
            return;
    }
}

TEST_F(WriteReports, SameAsPlainModelOnManyRepeatedLines)
{
    std::mt19937 rng(5);
    const char* words[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", " ", "", "delta ", "\xc4pfel"};
    std::string raw1, raw2;
    for (int i = 0; i < 3000; i++) {
        raw1 += std::string(words[rng() % std::size(words)]) + (rng() % 10 == 0 ? "\r\n" : "\n");
        raw2 += std::string(words[rng() % std::size(words)]) + "\n";
    }
    expect_as_model(raw1, raw2, "many repeats");
}

// Entries are built in the report's buffer when they fit; one that
// fills the buffer exactly or outgrows it, among short ones, must come out
// the same, in order.
TEST_F(WriteReports, EntriesAroundTheBufferSizeAsModel)
{
    const size_t room = REPORT_BUFFER_SIZE - DECIMAL_DIGITS_MAX - 3;
    for (size_t length : {room - 1, room, room + 1, REPORT_BUFFER_SIZE + 7}) {
        std::string big(length, 'q');
        std::string raw1 = "a\n" + big + "\nb\n" + big + "Q\nc\n";
        std::string raw2 = "B\n" + big + "\n" + big + "\nd\n";
        expect_as_model(raw1, raw2, std::to_string(length) + " bytes");
    }
}


// Large inputs have their hashing and lookups split among threads; any
// count of shares, more shares than lines included, gives the same reports.
// (Share count 0 means "let write_reports choose" in this fixture.)
TEST_F(WriteReports, SameAsPlainModelInAnyCountOfShares)
{
    std::mt19937 rng(11);
    const char* words[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", " ", "", "delta ", "\xc4pfel"};
    for (int lines : {0, 1, 3, 9, 200, 2500}) {
        std::string raw1, raw2;
        for (int i = 0; i < lines; i++) {
            raw1 += std::string(words[rng() % std::size(words)]) + std::to_string(rng() % 50) + "\n";
            raw2 += std::string(words[rng() % std::size(words)]) + std::to_string(rng() % 50) + "\n";
        }
        ModelReports want = model_reports(raw1, raw2, "f1", "f2");
        // Counts outside 1 to MAX_WORKERS are taken as the nearest.
        for (int shares : {-1, 1, 2, 3, 4, 5, 6, 7, 8, MAX_WORKERS + 9}) {
            for (size_t segment_bytes : {size_t(16), SEGMENT_BYTES}) {
                ModelReports got = run(raw1, raw2, "f1", "f2", shares, LineRecords::found_as_read, segment_bytes);
                std::string label = std::to_string(lines) + " lines in " + std::to_string(shares)
                    + " shares, segments of " + std::to_string(segment_bytes);
                EXPECT_EQ(got.unique1, want.unique1) << label;
                EXPECT_EQ(got.unique2, want.unique2) << label;
                EXPECT_EQ(got.common, want.common) << label;
            }
        }
    }
}

// Among threads, entries are gathered in buffers of 512 KB; a set or an entry
// too big for one is written straight to the report after what was
// gathered before it, in order, in common, unique1 and unique2 alike.
TEST_F(WriteReports, SetsTooBigForAShareBufferKeepTheirPlace)
{
    std::string chunk(80000, 'k');
    std::string raw1, raw2;
    for (int i = 0; i < 40; i++) {
        raw1 += "line " + std::to_string(i % 13) + "\n";
        if (i == 17)
            raw1 += chunk + "\n";                           // a set of 1.3 MB
        if (i == 25)
            raw1 += std::string(1500000, 'u') + "\n";       // an unmatched 1.5 MB entry
    }
    for (int i = 0; i < 30; i++) {
        raw2 += (i % 2 ? chunk : "LINE " + std::to_string(i % 7)) + "\n";
        if (i == 20)
            raw2 += std::string(1500000, 'w') + "\n";        // an unmatched one in unique2
    }
    expect_as_model_in_any_count_of_shares(raw1, raw2);
}

// Among threads, each share writes its own entries into a report at offsets
// given out in file order; a report that is no regular file (a pipe
// here) has no offsets, and its rounds are written in turn instead, the
// other reports still at offsets. Both ways give the model's bytes.
TEST_F(WriteReports, ReportOnAPipeAsModelInShares)
{
    std::mt19937 rng(3);
    std::string raw1, raw2;
    for (int i = 0; i < 3000; i++) {
        raw1 += "line " + std::to_string(rng() % 4000) + "\n";
        raw2 += "LINE " + std::to_string(rng() % 4000) + "\n";
    }
    ModelReports want = model_reports(raw1, raw2, "f1", "f2");
    for (int piped : {0, 1, 2}) {
        piped_report = piped;
        for (int shares : {2, 5}) {
            ModelReports got = run(raw1, raw2, "f1", "f2", shares, LineRecords::found_as_read, 64);
            std::string label = std::string(REPORT_NAMES[piped]) + " piped, " + std::to_string(shares) + " shares";
            EXPECT_EQ(got.unique1, want.unique1) << label;
            EXPECT_EQ(got.unique2, want.unique2) << label;
            EXPECT_EQ(got.common, want.common) << label;
        }
    }
}

// A write that fails among threads, each share writing its own entries at
// their offsets, fails its report (and only it), as one through the
// stream would. Files limited in size stand for a full disk.
TEST_F(WriteReports, FailedWriteInSharesFailsItsReport)
{
    struct Case {
        const char* name;
        int only1, only2, shared;
        int failing; // the report too big for the limit
    };
    const Case cases[] = {
        {"unique1", 20000, 10, 10, 0},
        {"unique2", 10, 20000, 10, 1},
        {"common", 10, 10, 20000, 2},
    };
    constexpr rlim_t LIMIT = 200000;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit unlimited;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    for (const Case& c : cases) {
        std::string raw1, raw2;
        for (int i = 0; i < c.only1; i++)
            raw1 += "only in file1 " + std::to_string(i) + "\n";
        for (int i = 0; i < c.only2; i++)
            raw2 += "only in file2 " + std::to_string(i) + "\n";
        for (int i = 0; i < c.shared; i++) {
            raw1 += "in both " + std::to_string(i) + "\n";
            raw2 += "IN BOTH " + std::to_string(i) + "\n";
        }
        check_flushes = false;
        struct rlimit limited = unlimited;
        limited.rlim_cur = LIMIT;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        run(raw1, raw2, "f1", "f2", 4, LineRecords::found_as_read, 64);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        for (int i = 0; i < REPORT_COUNT; i++)
            EXPECT_EQ(flushed[i], i != c.failing) << c.name << " too big; " << REPORT_NAMES[i];
    }
}

// File1's lines are looked up a block at a time as their entries are
// gathered; when a set too big for the buffer stops a share early, the
// lines of its later blocks are still found and written after it, in
// order. Late in file1 the set comes after rounds already written at
// offsets, which the lines written in turn must follow.
TEST_F(WriteReports, LinesAfterASetTooBigInLaterBlocksKeepTheirPlace)
{
    std::string chunk(80000, 'k');
    std::string raw2;
    for (int i = 0; i < 60; i++)
        raw2 += "LINE " + std::to_string(i % 70) + "\n" + (i % 3 == 0 ? chunk + "\n" : "");
    for (int big_at : {3, 5000}) {
        std::string raw1;
        for (int i = 0; i < 6000; i++) {
            raw1 += "line " + std::to_string(i % 97) + "\n";
            if (i == big_at)
                raw1 += chunk + "\n"; // a set of 1.6 MB
        }
        SCOPED_TRACE("the set after line " + std::to_string(big_at));
        expect_as_model_in_any_count_of_shares(raw1, raw2);
    }
}
