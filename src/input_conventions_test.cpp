#include "input_conventions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ConventionCase {
    const char* name;
    std::string raw;
    std::string read;
};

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
    {"NUL bytes are data", std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)},
    {"blank CR LF lines", "\r\n\r\n", "\n\n"},
};

} // namespace

TEST(InputConventions, TableOfCases)
{
    for (const ConventionCase& c : CONVENTION_CASES) {
        std::string bytes = c.raw;
        size_t size = apply_input_conventions(bytes.data(), bytes.size());
        EXPECT_EQ(bytes.substr(0, size), c.read) << c.name;
    }
}
