/*
 * Round-trips run identities through their text form, then checks which texts the parser takes and
 * which it refuses.
 */
#include "leftover_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(RunIdentityText, ReadsBackAsWritten)
{
    // A start of 0 is written with no dash, so {1, 0} becomes `1`; the 18-digit start stays within
    // the parser's limit of 19 digits.
    const RunIdentity runs[] = {{1, 0}, {1234, 5678}, {4294967295u, 133456789012345678u}, {7, 1}};
    for (const RunIdentity& run : runs) {
        char text[RUN_TAG_SIZE_MAX];
        size_t size = write_run_identity(run, text);
        // Filled with 99s so that a field the parser left unset would show, such as the start when
        // the text is only `1`.
        RunIdentity back = {99, 99};
        ASSERT_TRUE(parse_run_identity(text, size, &back)) << text;
        EXPECT_EQ(back.process, run.process) << text;
        EXPECT_EQ(back.start, run.start) << text;
    }
}

TEST(RunIdentityText, OnlyAnIdAndAStartAreAnIdentity)
{
    struct Case {
        const char* text;
        bool valid;
        uint64_t process;
        uint64_t start;
    };
    const Case cases[] = {
        {"1234", true, 1234, 0},
        {"1234-5678", true, 1234, 5678},
        {"", false, 0, 0},
        {"-5678", false, 0, 0},
        {"1234-", false, 0, 0},
        {"1234-0", false, 0, 0},
        {"12a4", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"1234 5678", false, 0, 0},
        {"99999999999999999999", false, 0, 0}, // past 64 bits
        {"1-99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        RunIdentity run;
        bool valid = parse_run_identity(c.text, std::strlen(c.text), &run);
        EXPECT_EQ(valid, c.valid) << '"' << c.text << '"';
        // A refused text may leave a half-read identity, process 1234 for `1234-`, so the zeros in
        // those rows are not compared.
        if (c.valid && valid) {
            EXPECT_EQ(run.process, c.process) << c.text;
            EXPECT_EQ(run.start, c.start) << c.text;
        }
    }
}
