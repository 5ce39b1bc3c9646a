#include "model.h"

#include <map>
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

void add_entry(std::string* report, size_t number, const std::string& line)
{
    report->append(std::to_string(number));
    report->push_back('\t');
    report->append(without_line_feed(line));
    report->push_back('\n');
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
    for (size_t a = 0; a < lines1.size(); a++) {
        if (is_blank(lines1[a]))
            continue;
        auto group = file2_by_key.find(folded_key(lines1[a]));
        if (group == file2_by_key.end()) {
            add_entry(&unique1, a, lines1[a]);
            continue;
        }
        common.push_back('\n');
        add_entry(&common, a, lines1[a]);
        for (size_t b : group->second) {
            add_entry(&common, b, lines2[b]);
            matched[b] = true;
        }
    }
    for (size_t b = 0; b < lines2.size(); b++) {
        if (!matched[b] && !is_blank(lines2[b]))
            add_entry(&unique2, b, lines2[b]);
    }
    return ModelReports {with_crlf(unique1), with_crlf(unique2), with_crlf(common)};
}

std::string model_statistics_line(const std::string& raw, const std::string& name, int record_size)
{
    std::vector<std::string> lines = split_into_lines(model_read_text(raw));
    unsigned long long bytes = static_cast<unsigned long long>(record_size) * (lines.size() + 1);
    for (const std::string& line : lines)
        bytes += line.size() + 1;
    std::string out = std::to_string(bytes);
    out.append(" bytes used to handle ").append(std::to_string(lines.size())).append(" lines in ");
    out.append(name).append("\r\n");
    return out;
}
