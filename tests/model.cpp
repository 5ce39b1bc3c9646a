/*
 * Works out the exact bytes of the three reports and the statistics line from the raw bytes of the
 * inputs, using plain strings and a map. Raw bytes are first decoded, cut at Ctrl-Z and freed of
 * CR before LF, then split into lines. model_reports groups file2's lines by folded key, walks
 * file1 against the groups, and lists last the file2 lines that no file1 line claimed. Text is
 * built with bare line-feeds and turned to CR LF at the very end.
 */
#include "model.h"

#include <cstdint>
#include <map>
#include <vector>

namespace {

// Lines keep their line-feed. Text after the last one becomes a line of its own, so "a\nb" gives
// "a\n" and "b", while empty text gives no lines.
std::vector<std::string> split_into_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        line += c;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

bool is_blank(const std::string& line)
{
    for (char c : line) {
        // Without the cast, a byte such as 0xC3 would be negative where char is signed, and a line
        // of non-ASCII text would count as blank.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte != 0x7F)
            return false;
    }
    return true;
}

std::string without_line_feed(const std::string& line)
{
    if (!line.empty() && line.back() == '\n')
        return line.substr(0, line.size() - 1);
    return line;
}

// The text two lines are compared by: A to Z taken as a to z, the final
// line-feed left out. Lines match exactly when their keys are equal.
std::string folded_key(const std::string& line)
{
    std::string key = without_line_feed(line);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return key;
}

// The line-feed is taken off and put back so that a last line without one still ends its entry:
// "b" at index 1 becomes "1\tb\n".
void add_entry(std::string* report, size_t number, const std::string& line)
{
    report->append(std::to_string(number));
    report->push_back('\t');
    report->append(without_line_feed(line));
    report->push_back('\n');
}

// Code point by code point, as the Unicode standard describes UTF-8; a
// surrogate gets the same 3-byte form as any other BMP code point.
std::string utf8_of(uint32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 + code / 64);
        out += static_cast<char>(0x80 + code % 64);
    } else if (code < 0x10000) {
        // U+20AC is 8364: 8364 / 4096 = 2 gives E2, 130 % 64 = 2 gives 82, and 8364 % 64 = 44
        // gives AC.
        out += static_cast<char>(0xE0 + code / 4096);
        out += static_cast<char>(0x80 + code / 64 % 64);
        out += static_cast<char>(0x80 + code % 64);
    } else {
        out += static_cast<char>(0xF0 + code / 262144);
        out += static_cast<char>(0x80 + code / 4096 % 64);
        out += static_cast<char>(0x80 + code / 64 % 64);
        out += static_cast<char>(0x80 + code % 64);
    }
    return out;
}

std::string utf16_to_utf8(const std::string& bytes, bool big_endian)
{
    std::vector<uint32_t> units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t first = static_cast<unsigned char>(bytes[i]);
        uint32_t second = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(big_endian ? first * 256 + second : second * 256 + first);
    }
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        bool low_next = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
        if (high && low_next) {
            // D83D DE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600. The low half is then
            // skipped; a surrogate without its partner takes the other branch.
            out += utf8_of(0x10000 + (units[i] - 0xD800) * 1024 + (units[i + 1] - 0xDC00));
            i++;
        } else {
            out += utf8_of(units[i]);
        }
    }
    // An odd last byte is half a unit, which the loop above leaves out; it becomes one replacement
    // character.
    if (bytes.size() % 2 == 1)
        out += utf8_of(0xFFFD);
    return out;
}

bool starts_with(const std::string& raw, const std::string& prefix)
{
    // Text shorter than the prefix compares unequal, so short and empty inputs need no check of
    // their own.
    return raw.compare(0, prefix.size(), prefix) == 0;
}

bool has_mark(const std::string& raw)
{
    return starts_with(raw, "\xEF\xBB\xBF") || starts_with(raw, "\xFF\xFE") || starts_with(raw, "\xFE\xFF");
}

// The file's text before the Ctrl-Z and CR LF rules: a mark at the start
// is dropped, and UTF-16 after one is decoded to UTF-8.
std::string decode_marked(const std::string& raw)
{
    if (starts_with(raw, "\xEF\xBB\xBF"))
        return raw.substr(3);
    if (starts_with(raw, "\xFF\xFE"))
        return utf16_to_utf8(raw.substr(2), false);
    if (starts_with(raw, "\xFE\xFF"))
        return utf16_to_utf8(raw.substr(2), true);
    return raw;
}

} // namespace

// A CR already before the line-feed stays, so "a\r\n" becomes "a\r\r\n".
std::string with_crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string model_read_text(const std::string& raw)
{
    std::string decoded = decode_marked(raw);
    // The search runs on decoded text, so a 0x1A byte that is half of a UTF-16 unit does not end
    // the file. With no Ctrl-Z, find returns npos and the whole text is kept.
    std::string data = decoded.substr(0, decoded.find('\x1a'));
    std::string out;
    for (size_t i = 0; i < data.size(); i++) {
        // Just the CR touching the line-feed goes: "a\r\r\n" reads as "a\r\n", and a CR at the
        // very end stays.
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            continue;
        out += data[i];
    }
    return out;
}

ModelReports model_reports(const std::string& raw1, const std::string& raw2, const std::string& file1,
    const std::string& file2)
{
    std::vector<std::string> lines1 = split_into_lines(model_read_text(raw1));
    std::vector<std::string> lines2 = split_into_lines(model_read_text(raw2));
    // Each file2 line with content, listed in file2 order under its key.
    std::map<std::string, std::vector<size_t>> file2_by_key;
    for (size_t b = 0; b < lines2.size(); b++) {
        if (!is_blank(lines2[b]))
            file2_by_key[folded_key(lines2[b])].push_back(b);
    }
    std::vector<bool> matched(lines2.size(), false);
    std::string unique1 = "Lines unique to ";
    unique1.append(file1).append("\n\n");
    std::string unique2 = "Lines unique to ";
    unique2.append(file2).append("\n\n");
    std::string common = "Lines common to both ";
    common.append(file1).append(" and ").append(file2).append("\n");
    common.append("1st line in set is from ").append(file1).append("\n");
    common.append("2nd lines on in set are matching lines from ").append(file2).append("\n");
    common.append("Sets are delineated by blank lines\n");
    // Indexes count from 0 and include blank lines. With file1 "apple, Banana, (blank), cherry"
    // and file2 "banana, date, apple, APPLE", the sets are 0 with 2 and 3, then 1 with 0; cherry
    // is unique as 3, date as 1.
    for (size_t a = 0; a < lines1.size(); a++) {
        if (is_blank(lines1[a]))
            continue;
        auto group = file2_by_key.find(folded_key(lines1[a]));
        if (group == file2_by_key.end()) {
            add_entry(&unique1, a, lines1[a]);
            continue;
        }
        // This blank line opens the set, which is why the heading of the common report ends
        // without one. A line repeated in file1 opens a new set each time, listing the same file2
        // lines again.
        common.push_back('\n');
        add_entry(&common, a, lines1[a]);
        for (size_t b : group->second) {
            add_entry(&common, b, lines2[b]);
            matched[b] = true;
        }
    }
    // Has to follow the whole walk over file1, since any of its lines may still mark a file2 line
    // as matched.
    for (size_t b = 0; b < lines2.size(); b++) {
        if (!matched[b] && !is_blank(lines2[b]))
            add_entry(&unique2, b, lines2[b]);
    }
    // A mark on either input tells editors the reports are UTF-8 as well.
    std::string mark = has_mark(raw1) || has_mark(raw2) ? "\xEF\xBB\xBF" : "";
    return ModelReports {mark + with_crlf(unique1), mark + with_crlf(unique2), mark + with_crlf(common)};
}

std::string model_statistics_line(const std::string& raw, const std::string& name, int record_size)
{
    std::vector<std::string> lines = split_into_lines(model_read_text(raw));
    // Widened before multiplying so that the product is not computed in int. For "a\nb" and
    // 16-byte records: 16 * 3 = 48, then 3 and 2 for the lines, 53 in all.
    unsigned long long bytes = static_cast<unsigned long long>(record_size) * (lines.size() + 1);
    for (const std::string& line : lines)
        bytes += line.size() + 1;
    std::string out = std::to_string(bytes);
    out.append(" bytes used to handle ").append(std::to_string(lines.size())).append(" lines in ");
    out.append(name).append("\r\n");
    return out;
}
