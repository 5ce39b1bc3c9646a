#include "model.h"

#include <vector>

namespace {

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

size_t size_without_line_feed(const std::string& line)
{
    return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

// Called for every pair of lines, so it copies nothing: inputs of tens of
// thousands of lines stay quick to check.
bool same_line(const std::string& a, const std::string& b)
{
    size_t size = size_without_line_feed(a);
    if (size != size_without_line_feed(b))
        return false;
    for (size_t i = 0; i < size; i++) {
        char p = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char q = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (p != q)
            return false;
    }
    return true;
}

std::string entry(size_t number, const std::string& line)
{
    return std::to_string(number) + "\t" + without_line_feed(line) + "\n";
}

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

} // namespace

std::string model_read_text(const std::string& raw)
{
    std::string data = raw.substr(0, raw.find('\x1a'));
    std::string out;
    for (size_t i = 0; i < data.size(); i++) {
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
    std::vector<bool> matched(lines2.size(), false);
    std::string unique1 = "Lines unique to " + file1 + "\n\n";
    std::string unique2 = "Lines unique to " + file2 + "\n\n";
    std::string common = "Lines common to both " + file1 + " and " + file2 + "\n" + "1st line in set is from " + file1
        + "\n" + "2nd lines on in set are matching lines from " + file2 + "\n" + "Sets are delineated by blank lines\n";
    for (size_t a = 0; a < lines1.size(); a++) {
        if (is_blank(lines1[a]))
            continue;
        bool set_open = false;
        for (size_t b = 0; b < lines2.size(); b++) {
            if (!same_line(lines1[a], lines2[b]))
                continue;
            if (!set_open)
                common += "\n" + entry(a, lines1[a]);
            common += entry(b, lines2[b]);
            matched[b] = true;
            set_open = true;
        }
        if (!set_open)
            unique1 += entry(a, lines1[a]);
    }
    for (size_t b = 0; b < lines2.size(); b++) {
        if (!matched[b] && !is_blank(lines2[b]))
            unique2 += entry(b, lines2[b]);
    }
    return ModelReports {with_crlf(unique1), with_crlf(unique2), with_crlf(common)};
}
