/*
 * Checks the in-place text conventions in two ways: against a hand-written table, and against
 * model_read_text on random bytes. The table runs once through the entry point that picks its own
 * share count, then through every count from 1 to MAX_WORKERS. The random inputs take the same
 * range of counts, so a result that depends on where shares meet shows up as a mismatch.
 */
#include "input_conventions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "model.h"
#include "worker_pool.h"

namespace {

struct ConventionCase {
    const char* name;
    std::string raw;
    std::string read;
};

// Rows with a Ctrl-Z or NUL pass explicit lengths, since a NUL would end a plain literal early.
// Literals split after \x1a because a following hex digit, such as the c of "cd", would join the
// escape.
const ConventionCase CONVENTION_CASES[] = {
    {"empty", "", ""},
    {"plain line-feeds untouched", "a\nb\n", "a\nb\n"},
    {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
    {"lone CR kept", "a\rb\n", "a\rb\n"},
    {"CR at the very end kept", "a\r", "a\r"},
    {"CR CR LF keeps the first CR", "a\r\r\n", "a\r\n"},
    {"LF CR is not a pair", "a\n\rb", "a\n\rb"},
    {"Ctrl-Z ends the data", std::string("ab\x1a" "cd\n", 6), "ab"},
    {"Ctrl-Z first gives nothing", std::string("\x1a" "abc", 4), ""},
    {"CR before Ctrl-Z stays lone", std::string("a\r\x1a\n", 4), "a\r"},
    {"CR LF pairs before Ctrl-Z, none after", std::string("a\r\nb\r\n\x1a" "c\r\n", 10), "a\nb\n"},
    {"Ctrl-Z before any CR", std::string("a\nb\x1a\r\n", 6), "a\nb"},
    {"NUL bytes are data", std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)},
    {"blank CR LF lines", "\r\n\r\n", "\n\n"},
};

} // namespace

TEST(InputConventions, TableOfCases)
{
    for (const ConventionCase& c : CONVENTION_CASES) {
        std::string bytes = c.raw;
        size_t size = apply_input_conventions(bytes.data(), bytes.size());
        // Bytes past the returned size are leftovers: "a\r\nb\r\n" gives 4, though the string
        // still holds 6.
        EXPECT_EQ(bytes.substr(0, size), c.read) << c.name;
    }
}

TEST(InputConventions, TableOfCasesInAnyCountOfShares)
{
    for (const ConventionCase& c : CONVENTION_CASES) {
        for (int shares = 1; shares <= MAX_WORKERS; shares++) {
            std::string bytes = c.raw;
            size_t size = apply_input_conventions_in_shares(bytes.data(), bytes.size(), shares);
            EXPECT_EQ(bytes.substr(0, size), c.read) << c.name << " in " << shares << " shares";
        }
    }
}

// Large inputs are searched in shares for their first Ctrl-Z and first CR;
// wherever those fall against the shares' edges, the bytes read are the
// model's.
TEST(InputConventions, SameAsModelInAnyCountOfShares)
{
    // The line-feed stands twice so that CR LF pairs come up more often.
    const char pieces[] = {'a', 'A', '\r', '\n', '\n', CTRL_Z, '\0'};
    std::mt19937 rng(20261223);
    for (int round = 0; round < 300; round++) {
        std::string raw(rng() % 200, 'x');
        for (char& byte : raw)
            byte = rng() % 4 == 0 ? pieces[rng() % std::size(pieces)] : 'x';
        // Mostly no Ctrl-Z at all, or the data would end early.
        for (char& byte : raw) {
            // About one byte in 28 is drawn as Ctrl-Z and one in 16 of those stays, so roughly one
            // in 448.
            if (byte == CTRL_Z && rng() % 16 != 0)
                byte = 'z';
        }
        std::string want = model_read_text(raw);
        for (int shares = 1; shares <= MAX_WORKERS; shares++) {
            std::string bytes = raw;
            size_t size = apply_input_conventions_in_shares(bytes.data(), bytes.size(), shares);
            EXPECT_EQ(bytes.substr(0, size), want) << testing::PrintToString(raw) << " in " << shares << " shares";
        }
        // EXPECT_EQ does not stop the test; this ends it after the first failing input has been
        // tried in all counts.
        if (testing::Test::HasFailure())
            return;
    }
}
