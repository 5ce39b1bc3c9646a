// End-to-end: inputs with byte-order marks and in UTF-16, as Windows
// editors and PowerShell write them, against the built program. Every case
// checks all three reports byte for byte and the statistics lines.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "line_list.h"
#include "model.h"
#include "run.h"
#include "test_support.h"

namespace {

const std::string MARK = "\xEF\xBB\xBF";
const std::string LE_MARK = "\xFF\xFE";
const std::string BE_MARK = "\xFE\xFF";

// Code units as written in UTF-16LE, surrogates and all.
std::string le(std::initializer_list<char16_t> units)
{
    std::string bytes;
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// ASCII and BMP text as UTF-16LE, the way PowerShell 5 writes it.
std::string le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string be(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

struct FileFigures {
    int64_t text_bytes; // after decoding and the text conventions
    int64_t lines;
};

struct EncodingCase {
    const char* name;
    std::string raw1, raw2;
    bool marked; // the reports begin with the UTF-8 mark
    std::string unique1, unique2, common; // entries after the headers, LF line ends
    FileFigures figures1, figures2;
};

const std::string AERGER = "\xC3\x84rger"; // Ärger in UTF-8
const std::string aERGER = "\xC3\xA4rger"; // ärger
const std::string GRIN = "\xF0\x9F\x98\x80"; // U+1F600 in UTF-8

const EncodingCase CASES[] = {
    {"Notepad's UTF-8 with mark against plain UTF-8",
        MARK + "A\r\n" + AERGER + "\r\n", "a\n" + AERGER + "\n", true,
        "", "", "\n0\tA\n0\ta\n\n1\t" + AERGER + "\n1\t" + AERGER + "\n",
        {9, 2}, {9, 2}},
    {"PowerShell UTF-16LE with CR LF against UTF-8",
        LE_MARK + le(u"Apple\r\n\u00C4rger\r\nDate\r\n"), "apple\n" + AERGER + "\n" + aERGER + "\n", true,
        "2\tDate\n", "2\t" + aERGER + "\n", "\n0\tApple\n0\tapple\n\n1\t" + AERGER + "\n1\t" + AERGER + "\n",
        {18, 3}, {20, 3}},
    {"UTF-16BE against UTF-16LE",
        BE_MARK + be(u"one\r\nTwo\r\n"), LE_MARK + le(u"TWO\r\nthree\r\n"), true,
        "0\tone\n", "1\tthree\n", "\n1\tTwo\n0\tTWO\n",
        {8, 2}, {10, 2}},
    {"a surrogate pair in file2 only",
        GRIN + " SMILE\n", LE_MARK + le({0xD83D, 0xDE00, ' ', 's', 'm', 'i', 'l', 'e', '\r', '\n'}), true,
        "", "", "\n0\t" + GRIN + " SMILE\n0\t" + GRIN + " smile\n",
        {11, 1}, {11, 1}},
    {"an unpaired surrogate and an odd last byte",
        LE_MARK + le({'x', 0xD800, '\r', '\n', 'y'}) + "z", "X\xED\xA0\x80\ny\xEF\xBF\xBD", true,
        "", "", "\n0\tx\xED\xA0\x80\n0\tX\xED\xA0\x80\n\n1\ty\xEF\xBF\xBD\n1\ty\xEF\xBF\xBD\n",
        {9, 2}, {9, 2}},
    // U+041A holds a 0x1A byte, which is no Ctrl-Z in UTF-16.
    {"U+001A ends UTF-16 data, a 1A byte does not",
        LE_MARK + le(u"\u041A\r\nkeep\r\n\u001Agone\r\n"), "\xD0\x9A\nKEEP\ngone\n", true,
        "", "2\tgone\n", "\n0\t\xD0\x9A\n0\t\xD0\x9A\n\n1\tkeep\n1\tKEEP\n",
        {8, 2}, {13, 3}},
    {"a file that is only a UTF-16 mark",
        LE_MARK, "x\n", true,
        "", "0\tx\n", "",
        {0, 0}, {2, 1}},
    {"a file that is only a UTF-8 mark",
        "x\n", MARK, true,
        "0\tx\n", "", "",
        {2, 1}, {0, 0}},
    {"marks past the start of a plain file stay text",
        "x\n\xFF\xFEy\n" + MARK + "z\n", "X\n" + MARK + "Z\n \xFF\xFE\n", false,
        "1\t\xFF\xFEy\n", "2\t \xFF\xFE\n", "\n0\tx\n0\tX\n\n2\t" + MARK + "z\n1\t" + MARK + "Z\n",
        {11, 3}, {11, 3}},
    {"UTF-16 without a mark is read byte for byte",
        le(u"ab\n"), std::string("a\0b\0\n", 5), false,
        "", "", "\n0\t" + std::string("a\0b\0", 4) + "\n0\t" + std::string("a\0b\0", 4) + "\n",
        {6, 2}, {5, 1}},
};

std::string statistics_line(const FileFigures& figures, const std::string& name)
{
    int64_t bytes_used = RECORD_SIZE * (figures.lines + 1) + figures.text_bytes + figures.lines;
    return std::to_string(bytes_used) + " bytes used to handle " + std::to_string(figures.lines) + " lines in "
        + name + "\r\n";
}

std::string common_header()
{
    return "Lines common to both a.txt and b.txt\n1st line in set is from a.txt\n"
           "2nd lines on in set are matching lines from b.txt\nSets are delineated by blank lines\n";
}

using PairsiftEncoding = ProgramTest;

} // namespace

TEST_F(PairsiftEncoding, TableOfCases)
{
    for (const EncodingCase& c : CASES) {
        SCOPED_TRACE(c.name);
        put("a.txt", c.raw1);
        put("b.txt", c.raw2);
        RunResult result = run({"a.txt", "b.txt"});
        ASSERT_EQ(result.status, STATUS_OK);
        EXPECT_EQ(result.out, statistics_line(c.figures1, "a.txt") + statistics_line(c.figures2, "b.txt") + BANNER);
        std::string mark = c.marked ? MARK : "";
        ModelReports want = {mark + with_crlf("Lines unique to a.txt\n\n" + c.unique1),
            mark + with_crlf("Lines unique to b.txt\n\n" + c.unique2), mark + with_crlf(common_header() + c.common)};
        EXPECT_EQ(report("unique1"), want.unique1);
        EXPECT_EQ(report("unique2"), want.unique2);
        EXPECT_EQ(report("common"), want.common);
        // The model, which the fuzz target trusts, must say the same.
        ModelReports model = model_reports(c.raw1, c.raw2, "a.txt", "b.txt");
        EXPECT_EQ(model.unique1, want.unique1);
        EXPECT_EQ(model.unique2, want.unique2);
        EXPECT_EQ(model.common, want.common);
    }
}

// A pipe hands the mark and the units over in pieces as small as a byte;
// none of the cuts may change what is read. U+1A41 U+4E00 hold the bytes
// 1A 00 across their units, which is no end of the data either.
TEST_F(PairsiftEncoding, Utf16ArrivingInSmallPiecesThroughAFifo)
{
    const std::string raw2 = LE_MARK + le(u"\u041A\r\n\u1A41\u4E00\r\nTwo\r\n\u001Alost\r\n");
    const std::vector<std::string> pieces = {raw2.substr(0, 1), raw2.substr(1, 2), raw2.substr(3, 4),
        raw2.substr(7, 1), raw2.substr(8, 1), raw2.substr(9)};
    const std::string raw1 = "\xD0\x9A\n\xE1\xA9\x81\xE4\xB8\x80\ntwo\n";
    put("a.txt", raw1);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    int writer = start_fifo_writer(path("fifo"), pieces, 20000, false);
    ASSERT_GE(writer, 0);
    RunResult result = run({"a.txt", "fifo"});
    stop_fifo_writer(writer);
    ASSERT_EQ(result.status, STATUS_OK);
    EXPECT_EQ(result.out, statistics_line({14, 3}, "a.txt") + statistics_line({14, 3}, "fifo") + BANNER);
    EXPECT_EQ(report("unique1"), MARK + "Lines unique to a.txt\r\n\r\n");
    EXPECT_EQ(report("unique2"), MARK + "Lines unique to fifo\r\n\r\n");
    ModelReports model = model_reports(raw1, raw2, "a.txt", "fifo");
    EXPECT_EQ(report("common"), model.common);
    EXPECT_NE(model.common.find("\r\n2\ttwo\r\n2\tTwo\r\n"), std::string::npos);
}
