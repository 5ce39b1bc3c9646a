/*
 * Checks both conversions against tables that spell the same text in UTF-8 and UTF-16. Two helpers
 * copy each heap result into a standard container and free it, so the tests compare plain values.
 */
#include "utf16_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint16_t> units_of(const std::string& text)
{
    uint16_t* units = utf8_to_utf16_units(text.c_str());
    // A failed EXPECT does not leave the function, so the loop below tests for null as well, and
    // free accepts a null pointer.
    EXPECT_NE(units, nullptr);
    std::vector<uint16_t> out;
    for (size_t i = 0; units != nullptr && units[i] != 0; i++)
        out.push_back(units[i]);
    std::free(units);
    return out;
}

// Taken by value: the ending 0 unit the encoder needs is added to the copy, and the tables stay
// without one.
std::string text_of(std::vector<uint16_t> units)
{
    units.push_back(0);
    char* text = utf16_units_to_utf8(units.data());
    EXPECT_NE(text, nullptr);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

struct TextCase {
    const char* label;
    std::string utf8;
    std::vector<uint16_t> utf16;
};

// Text both ways: what Windows hands the program and what it hands back.
const TextCase BOTH_WAYS[] = {
    {"empty", "", {}},
    {"ASCII", "unique1.txt", {'u', 'n', 'i', 'q', 'u', 'e', '1', '.', 't', 'x', 't'}},
    {"two bytes", "\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9}},
    {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", {0x65E5, 0x672C}},
    {"largest of three bytes", "\xEF\xBF\xBF", {0xFFFF}},
    {"four bytes, a surrogate pair", "a\xF0\x9F\x98\x80z", {'a', 0xD83D, 0xDE00, 'z'}},
    {"largest code", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
    {"lone high surrogate, kept as its three bytes", "x\xED\xA0\x80y", {'x', 0xD800, 'y'}},
    {"lone low surrogate", "\xED\xBF\xBF", {0xDFFF}},
    {"low before high is two lone ones", "\xED\xB0\x80\xED\xA0\x80", {0xDC00, 0xD800}},
};

TEST(Utf16Text, EachWayGivesTheOther)
{
    for (const TextCase& c : BOTH_WAYS) {
        EXPECT_EQ(units_of(c.utf8), c.utf16) << c.label;
        EXPECT_EQ(text_of(c.utf16), c.utf8) << c.label;
    }
}

// Bytes that start no valid sequence: each becomes U+FFFD, and the bytes
// after it are read afresh.
TEST(Utf16Text, InvalidBytesBecomeReplacementCharacters)
{
    const uint16_t R = 0xFFFD;
    // One bad byte costs one unit: after E6 97 at the end of the text, E6 is replaced for want of
    // a third byte, then 97 is read alone and replaced too.
    const TextCase cases[] = {
        {"a continuation byte alone", "a\x80z", {'a', R, 'z'}},
        {"a lead byte cut short at the end", "a\xE6\x97", {'a', R, R}},
        {"a lead byte before ASCII", "\xC3z", {R, 'z'}},
        {"an overlong slash", "\xC0\xAF", {R, R}},
        {"an overlong three-byte form", "\xE0\x80\xAF", {R, R, R}},
        {"past the largest code", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"a byte that leads nothing", "\xFF" "a", {R, 'a'}},
    };
    // Checked in one direction only, since U+FFFD encodes as EF BF BD and not as the bytes it
    // stood in for.
    for (const TextCase& c : cases)
        EXPECT_EQ(units_of(c.utf8), c.utf16) << c.label;
}

} // namespace
