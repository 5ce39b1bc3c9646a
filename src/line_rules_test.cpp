/*
 * Runs the content, matching and hashing rules over literal tables and generated lines. The tables
 * fix the edges of the byte classes, while the generated lines vary length and position so that
 * the word-at-a-time code is entered by its different paths. Each string becomes a record through
 * `record_of`, and matching is the reference for hashing: two lines must be seen to match before
 * their hashes are compared.
 */
#include "line_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_support.h"

namespace {

struct ContentCase {
    std::string text;
    bool has_content;
};

// Entries holding a NUL give their length, since a string built from a bare literal would end at
// the first NUL.
const ContentCase CONTENT_CASES[] = {
    {"", false},
    {"\n", false},
    {" \t\r\n", false},
    {"\x0b\x0c\x01\x1f", false},
    {"\x7f\n", false},
    {std::string("\0\0\n", 3), false},
    {"\x1a", false},
    {"a", true},
    {"   x   \n", true},
    {"!", true},
    {"~", true},
    {"\xa0\n", true},
    {"\x80", true},
    {"\xff", true},
    {std::string("\0x", 2), true},
};

struct MatchCase {
    std::string a;
    std::string b;
    bool match;
};

// `@` and `[` lie just outside A-Z, and each is 0x20 below its partner, as is 0xC4 below 0xE4. A
// fold reaching one byte too far, or touching high bytes, would make those pairs match.
const MatchCase MATCH_CASES[] = {
    {"Hello\n", "hELLO\n", true},
    {"Hello\n", "Hello \n", false},
    {"apple", "apple\n", true},
    {"apple\n", "apple", true},
    {"apple\n\n", "apple\n", false},
    {"\xc4\n", "\xe4\n", false},
    {"\xc4\n", "\xc4\n", true},
    {"@[`{\n", "@[`{\n", true},
    {"@\n", "`\n", false},
    {"[\n", "{\n", false},
    {"a\tb\n", "a b\n", false},
    {"a\r\n", "a\n", false},
    {std::string("a\0b\n", 4), std::string("A\0B\n", 4), true},
    {std::string("a\0b\n", 4), std::string("a\0c\n", 4), false},
    {std::string("a\0\n", 3), "a\n", false},
    {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789\n", "the quick brown fox jumps over the lazy dog 0123456789", true},
    {"the quick brown fox jumps over the lazy dog 0123456789!", "the quick brown fox jumps over the lazy dog 0123456789?", false},
    {"", "\n", true},
};

// Only a-z is changed, so the result still matches the text passed in.
std::string random_case(std::string text, std::mt19937& rng)
{
    for (char& c : text) {
        if (rng() % 2 == 0 && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return text;
}

} // namespace

TEST(LineHasContent, TableOfCases)
{
    for (const ContentCase& c : CONTENT_CASES)
        EXPECT_EQ(line_has_content(record_of(c.text)), c.has_content) << testing::PrintToString(c.text);
}

TEST(LinesMatch, TableOfCasesBothWays)
{
    for (const MatchCase& c : MATCH_CASES) {
        EXPECT_EQ(lines_match(record_of(c.a), record_of(c.b)), c.match) << testing::PrintToString(c.a) << " vs "
                                                                        << testing::PrintToString(c.b);
        EXPECT_EQ(lines_match(record_of(c.b), record_of(c.a)), c.match) << testing::PrintToString(c.b);
    }
}

// Every length around the word and block sizes, with the case of each
// letter flipped at random: matching lines must land in the same bucket.
TEST(LineHash, AgreesWithMatchingUnderAnySeed)
{
    std::mt19937 rng(7);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz \x01\xc4\xe4";
    // Length 69 takes four 16-byte rounds and leaves 5 bytes, read from the word that ends the
    // line; a 5-byte line has no such word and is read as a partial one.
    for (size_t length = 0; length < 70; length++) {
        std::string text;
        for (size_t i = 0; i < length; i++)
            text += alphabet[rng() % alphabet.size()];
        std::string other = random_case(text, rng) + (rng() % 2 ? "\n" : "");
        for (uint64_t seed : {0ull, 1ull, 0x123456789abcdefull, ~0ull}) {
            ASSERT_TRUE(lines_match(record_of(text), record_of(other)));
            EXPECT_EQ(line_hash(record_of(text), seed), line_hash(record_of(other), seed)) << length;
        }
    }
}

TEST(LineHash, SeedChangesTheHash)
{
    std::string text = "some line\n";
    EXPECT_NE(line_hash(record_of(text), 1), line_hash(record_of(text), 2));
}

// Comparison runs a word at a time with the last word overlapping the one
// before: a difference at any position of any length must still be seen,
// and a change of case anywhere must not count.
TEST(LinesMatch, EveryPositionOfEveryLengthCounts)
{
    for (size_t length = 1; length <= 40; length++) {
        std::string text;
        // As 7 and 26 share no factor, all 26 letters appear before one repeats.
        for (size_t i = 0; i < length; i++)
            text += static_cast<char>('a' + (i * 7) % 26);
        for (size_t at = 0; at < length; at++) {
            std::string other = text;
            other[at] = static_cast<char>(other[at] - 'a' + 'A');
            EXPECT_TRUE(lines_match(record_of(text), record_of(other))) << length << " " << at;
            // The other case is kept while the letter changes: `h` became `H` and is now `I`. `Z`
            // turns to `y`, so the byte stays a letter.
            other[at] = other[at] == 'Z' ? 'y' : static_cast<char>(other[at] + 1);
            EXPECT_FALSE(lines_match(record_of(text), record_of(other))) << length << " " << at;
        }
    }
}
