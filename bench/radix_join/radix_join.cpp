// The matching kernel alone, on one thread: the one index over file2
// (build_index, then look_up_range over file1's lines) against the
// radix-partitioned join (prepare_join, join_lines, then check_matches
// over file1's lines, as the report pass checks them), on the same lines.
// Prints each one's processor time (user + system, getrusage) and their
// ratio, and fails when their matches differ.
//
//   radix_join [--no-huge-pages] [--only index|join] file1 file2
//
// --no-huge-pages turns transparent huge pages off for the process, as
// many servers run. --only runs one kernel, for cachegrind.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_index.h"
#include "candidate_check.h"
#include "line_join.h"
#include "line_list.h"

namespace {

constexpr uint64_t KEY = 0x9e3779b97f4a7c15u;
constexpr size_t BLOCK = 128;

double cpu_seconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every file1 line's first match by the index; false when storage runs out.
bool match_by_index(const LineList& list1, const LineList& list2, uint32_t* heads)
{
    LineIndex index;
    if (!build_index(list2, KEY, 1, &index)) {
        release_index(&index);
        return false;
    }
    LineCursor cursor = line_cursor(list1, 0);
    LineRecord room[BLOCK];
    const LineRecord* lines;
    uint64_t i = 0;
    for (size_t count; (count = next_lines(&cursor, room, BLOCK, &lines)) > 0; i += count)
        look_up_range(index, list2, lines, count, heads + i);
    release_index(&index);
    return true;
}

bool match_by_join(const LineList& list1, const LineList& list2, uint32_t* heads)
{
    LineJoin join;
    uint64_t lines1 = static_cast<uint64_t>(list1.line_count);
    bool ready = prepare_join(list2, KEY, 1, lines1, &join) == JoinStatus::ready;
    if (ready) {
        const uint32_t* found = join_lines(&join, list1);
        LineCursor cursor = line_cursor(list1, 0);
        LineRecord room[BLOCK];
        const LineRecord* lines;
        uint64_t i = 0;
        for (size_t count; (count = next_lines(&cursor, room, BLOCK, &lines)) > 0; i += count)
            check_matches(list2.records, join.next_line, lines, found + i, count, heads + i);
    }
    release_join(&join);
    return ready;
}

double timed(bool (*kernel)(const LineList&, const LineList&, uint32_t*), const LineList& list1,
    const LineList& list2, uint32_t* heads, const char* name)
{
    double start = cpu_seconds();
    if (!kernel(list1, list2, heads)) {
        std::fprintf(stderr, "%s: out of storage\n", name);
        std::exit(2);
    }
    double seconds = cpu_seconds() - start;
    std::printf("%-6s %8.3f s processor time\n", name, seconds);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    bool huge_pages = true;
    const char* only = nullptr;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (std::strcmp(argv[arg], "--no-huge-pages") == 0)
            huge_pages = false;
        else if (std::strcmp(argv[arg], "--only") == 0 && arg + 1 < argc)
            only = argv[++arg];
        else
            break;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: radix_join [--no-huge-pages] [--only index|join] file1 file2\n");
        return 2;
    }
    if (!huge_pages && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        std::perror("prctl");
        return 2;
    }
    LineList list1 = {}, list2 = {};
    if (load_line_list(argv[arg], FilesBeingWritten {}, LineRecords::found_as_read, &list1) != InputStatus::ok
        || load_line_list(argv[arg + 1], FilesBeingWritten {}, LineRecords::kept, &list2) != InputStatus::ok) {
        std::fprintf(stderr, "radix_join: cannot load the inputs\n");
        return 2;
    }
    uint64_t lines1 = static_cast<uint64_t>(list1.line_count);
    std::printf("%llu and %llu lines, huge pages %s\n", static_cast<unsigned long long>(lines1),
        static_cast<unsigned long long>(list2.line_count), huge_pages ? "on" : "off");
    uint32_t* by_index = static_cast<uint32_t*>(std::calloc(lines1 + 1, sizeof(uint32_t)));
    uint32_t* by_join = static_cast<uint32_t*>(std::calloc(lines1 + 1, sizeof(uint32_t)));
    if (by_index == nullptr || by_join == nullptr)
        return 2;
    double index_seconds = 0, join_seconds = 0;
    if (only == nullptr || std::strcmp(only, "index") == 0)
        index_seconds = timed(match_by_index, list1, list2, by_index, "index");
    if (only == nullptr || std::strcmp(only, "join") == 0)
        join_seconds = timed(match_by_join, list1, list2, by_join, "join");
    int status = 0;
    if (only == nullptr) {
        std::printf("join / index: %.2f\n", index_seconds > 0 ? join_seconds / index_seconds : 0.0);
        if (std::memcmp(by_index, by_join, lines1 * sizeof(uint32_t)) != 0) {
            std::fprintf(stderr, "radix_join: the matches differ\n");
            status = 1;
        }
    }
    release_line_list(&list1);
    release_line_list(&list2);
    std::free(by_index);
    std::free(by_join);
    return status;
}
