/*
 * Checks decimal numbers and report entries byte for byte. The tables pair each input with the
 * exact bytes wanted, and format_entry is held to them in memory. entry_size must then agree with
 * what format_entry returns, and write_entry must give the same table through a real file, so a
 * change to an entry's layout has to reach all three functions and the table together.
 */
#include "report_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "test_support.h"

namespace {

struct DecimalCase {
    int64_t value;
    const char* text;
};

// 4294967295 is the last value formatted in one step; the next is split in base a billion, into 4
// and 294967296. 5000000007 splits into 5 and 7, and the 7 must come out as 000000007. From
// 1000000000000000000 on there are three parts.
const DecimalCase DECIMAL_CASES[] = {
    {0, "0"},
    {7, "7"},
    {-1, "-1"},
    {2147483648LL, "2147483648"},
    {4294967295LL, "4294967295"},
    {4294967296LL, "4294967296"},
    {5000000007LL, "5000000007"},
    {-4294967296LL, "-4294967296"},
    {999999999999999999LL, "999999999999999999"},
    {1000000000000000000LL, "1000000000000000000"},
    {1000000000000000001LL, "1000000000000000001"},
    {1234567890123LL, "1234567890123"},
    {INT64_MAX, "9223372036854775807"},
    {INT64_MIN, "-9223372036854775808"},
};

struct EntryCase {
    const char* name;
    bool opens_set;
    uint64_t line_number;
    std::string text;
    std::string entry;
};

// The case with a NUL gives its lengths, 5 and 8, since a string built from the bare literal would
// end at the NUL.
const EntryCase ENTRY_CASES[] = {
    {"plain entry", false, 3, "cherry\n", "3\tcherry\r\n"},
    {"a set opens after an empty line", true, 0, "apple\n", "\r\n0\tapple\r\n"},
    {"a last line without line-feed still ends", false, 12, "last", "12\tlast\r\n"},
    {"inner CR and NUL kept", false, 1, std::string("a\r\0b\n", 5), std::string("1\ta\r\0b\r\n", 8)},
    {"empty text", false, 4000000000ULL, "\n", "4000000000\t\r\n"},
};

} // namespace

TEST(FormatDecimal, TableOfCases)
{
    for (const DecimalCase& c : DECIMAL_CASES) {
        char out[DECIMAL_DIGITS_MAX];
        size_t size = format_decimal(c.value, out);
        EXPECT_EQ(std::string(out, size), c.text);
    }
}

// In memory and through a stream, an entry comes out the same.
TEST(FormatEntry, TableOfCases)
{
    for (const EntryCase& c : ENTRY_CASES) {
        LineRecord line = record_of(c.text);
        std::string out(entry_size_max(line), '\0');
        size_t size = format_entry(out.data(), c.opens_set, c.line_number, line);
        EXPECT_EQ(out.substr(0, size), c.entry) << c.name;
    }
}

// A record that holds an entry takes its size from entry_size: it must be
// what format_entry makes, for numbers of every width and either kind.
TEST(EntrySize, IsWhatFormatEntryMakes)
{
    for (const EntryCase& c : ENTRY_CASES) {
        LineRecord line = record_of(c.text);
        EXPECT_EQ(entry_size(c.opens_set, c.line_number, line), c.entry.size()) << c.name;
    }
    const std::string text = "some text\r\n";
    LineRecord line = record_of(text);
    std::string out(entry_size_max(line), '\0');
    // The numbers run 1, 4, 13, 40 and so on, so they meet each width from 1 to 19 digits. The
    // bound keeps number * 3 + 1 within int64_t.
    for (uint64_t number = 1; number != 0 && number <= static_cast<uint64_t>(INT64_MAX) / 3; number = number * 3 + 1) {
        for (bool opens_set : {false, true}) {
            size_t size = format_entry(out.data(), opens_set, number, line);
            EXPECT_EQ(entry_size(opens_set, number, line), size) << number << (opens_set ? ", opening a set" : "");
        }
    }
}

// Short texts are copied in pieces that overlap: every length, with and
// without its line-feed, must come out whole and nothing past the text be
// taken, whatever lies beyond it.
TEST(FormatEntry, EveryShortLengthComesOutWhole)
{
    // Texts of 16 to 64 bytes are copied in pieces, others by one memcpy, so 0 to 100 crosses both
    // limits. At 40 bytes the pieces start at 0, 16 and 24, the last overlapping the one before.
    for (size_t length = 0; length <= 100; length++) {
        std::string text;
        for (size_t i = 0; i < length; i++)
            text += static_cast<char>('!' + (i * 7) % 90);
        for (bool with_line_feed : {false, true}) {
            // The filler lies outside the record's length: a copy that ran too far would bring '#'
            // into the entry.
            std::string held = text + (with_line_feed ? "\n" : "") + std::string(70, '#');
            LineRecord line = {held.data(), length + (with_line_feed ? 1 : 0)};
            std::string out(entry_size_max(line), '\0');
            size_t size = format_entry(out.data(), false, 5, line);
            EXPECT_EQ(out.substr(0, size), "5\t" + text + "\r\n") << length << " bytes";
        }
    }
}

using WriteEntry = ScratchTest;

TEST_F(WriteEntry, EntriesTooLargeForTheBufferComeOutWhole)
{
    FileHandle file = open_for_writing(path("out").c_str());
    ASSERT_NE(file, NO_FILE);
    OutputStream stream = output_stream_on(file);
    // Too long for the buffer, so write_entry has to take its piecewise path; the short entries
    // around it show that the order holds.
    std::string huge(REPORT_BUFFER_SIZE + 3, 'h');
    for (const EntryCase& c : ENTRY_CASES)
        write_entry(&stream, c.opens_set, c.line_number, record_of(c.text));
    write_entry(&stream, true, 9, record_of(huge + "\n"));
    write_entry(&stream, false, 10, record_of("after\n"));
    EXPECT_TRUE(flush_output(&stream));
    release_output(&stream);
    close_file(file);
    std::string want;
    for (const EntryCase& c : ENTRY_CASES)
        want += c.entry;
    want += "\r\n9\t" + huge + "\r\n10\tafter\r\n";
    EXPECT_EQ(report("out"), want);
}
