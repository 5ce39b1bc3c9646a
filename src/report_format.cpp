#include "report_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "line_rules.h"

namespace {

constexpr uint32_t BILLION = 1000000000;

size_t format_unsigned(uint32_t value, char* out)
{
    return static_cast<size_t>(std::to_chars(out, out + DECIMAL_DIGITS_MAX, value).ptr - out);
}

// A value below a billion as nine digits, leading zeros kept.
size_t format_nine_digits(uint32_t value, char* out)
{
    for (int i = 8; i >= 0; i--) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return 9;
}

} // namespace

// Line numbers mostly fit 32 bits, which the 32-bit builds divide in one
// instruction; larger values and negative ones go by digits in base a
// billion. One width of to_chars keeps the DOS program small.
size_t format_decimal(int64_t value, char* out)
{
    if (value >= 0 && value <= static_cast<int64_t>(UINT32_MAX))
        return format_unsigned(static_cast<uint32_t>(value), out);
    size_t size = 0;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        out[size++] = '-';
        magnitude = 0 - magnitude;
    }
    uint32_t nines[3]; // base-a-billion digits: 2^63 has 19 decimal ones
    int count = 0;
    do {
        nines[count++] = static_cast<uint32_t>(magnitude % BILLION);
        magnitude /= BILLION;
    } while (magnitude != 0);
    size += format_unsigned(nines[count - 1], out + size);
    for (int i = count - 2; i >= 0; i--)
        size += format_nine_digits(nines[i], out + size);
    return size;
}

size_t entry_size_max(const LineRecord& line)
{
    return static_cast<size_t>(match_length(line)) + ENTRY_OVERHEAD_MAX;
}

namespace {

// Most lines are short, and a library call per line cost more than the
// copy where the C runtime's memcpy is not inlined (the Windows build).
// Up to 64 bytes are copied in pieces of a fixed size, which the compiler
// does in registers, the last piece ending at the text's end; no byte
// outside the text is read.
constexpr size_t COPY_PIECE = 16;
constexpr size_t COPY_PIECES_MAX = 4;

void copy_in_pieces(char* out, const char* text, size_t size)
{
    for (size_t i = 0; i + COPY_PIECE < size; i += COPY_PIECE)
        std::memcpy(out + i, text + i, COPY_PIECE);
    std::memcpy(out + size - COPY_PIECE, text + size - COPY_PIECE, COPY_PIECE);
}

void copy_text(char* out, const char* text, size_t size)
{
    if (size >= COPY_PIECE && size <= COPY_PIECES_MAX * COPY_PIECE)
        copy_in_pieces(out, text, size);
    else
        std::memcpy(out, text, size);
}

} // namespace

// The text goes out without its line-feed: every entry ends with a line
// end, also the last line of a file that had none.
size_t format_entry(char* out, bool opens_set, uint64_t line_number, const LineRecord& line)
{
    size_t text_size = static_cast<size_t>(match_length(line));
    size_t size = opens_set ? put_line_end(out) : 0;
    size += format_decimal(static_cast<int64_t>(line_number), out + size);
    out[size++] = '\t';
    copy_text(out + size, line.text, text_size);
    size += text_size;
    return size + put_line_end(out + size);
}

size_t entry_size(bool opens_set, uint64_t line_number, const LineRecord& line)
{
    char digits[DECIMAL_DIGITS_MAX];
    size_t number_size = format_decimal(static_cast<int64_t>(line_number), digits);
    return (opens_set ? LINE_END_SIZE : 0) + number_size + 1 + static_cast<size_t>(match_length(line)) + LINE_END_SIZE;
}

void write_entry(OutputStream* stream, bool opens_set, uint64_t line_number, const LineRecord& line)
{
    size_t most = entry_size_max(line);
    if (most >= ENTRY_OVERHEAD_MAX) {
        char* out = reserve_bytes(stream, most);
        if (out != nullptr) {
            commit_bytes(stream, format_entry(out, opens_set, line_number, line));
            return;
        }
    }
    // Larger than a buffer: piece by piece.
    if (opens_set)
        write_line_end(stream);
    char prefix[DECIMAL_DIGITS_MAX + 1];
    size_t size = format_decimal(static_cast<int64_t>(line_number), prefix);
    prefix[size++] = '\t';
    write_bytes(stream, prefix, size);
    write_bytes(stream, line.text, static_cast<size_t>(match_length(line)));
    write_line_end(stream);
}

namespace {

void write_string(OutputStream* stream, const char* text)
{
    write_text(stream, text, std::strlen(text));
}

} // namespace

void write_headers(const char* file1, const char* file2, OutputStream (&reports)[REPORT_COUNT])
{
    OutputStream* unique1 = &reports[UNIQUE1];
    OutputStream* unique2 = &reports[UNIQUE2];
    OutputStream* common = &reports[COMMON];
    write_string(unique1, "Lines unique to ");
    write_string(unique1, file1);
    write_string(unique1, "\n\n");
    write_string(unique2, "Lines unique to ");
    write_string(unique2, file2);
    write_string(unique2, "\n\n");
    write_string(common, "Lines common to both ");
    write_string(common, file1);
    write_string(common, " and ");
    write_string(common, file2);
    write_string(common, "\n1st line in set is from ");
    write_string(common, file1);
    write_string(common, "\n2nd lines on in set are matching lines from ");
    write_string(common, file2);
    write_string(common, "\nSets are delineated by blank lines\n");
}

void write_utf8_marks(OutputStream (&reports)[REPORT_COUNT])
{
    for (OutputStream& report : reports)
        write_bytes(&report, UTF8_MARK, UTF8_MARK_SIZE);
}
