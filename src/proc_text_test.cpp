/*
 * Literal text goes through the parsers, and the results are compared with values written beside
 * it, so no test reads a real /proc. The start times and the memory groups run from tables whose
 * labels name the failing case. The memory figures are checked one call at a time, refusals
 * included.
 */
#include "proc_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A /proc/PID/stat line of a process whose name is `name` and which
// started at `start` ticks.
std::string stat_line(const std::string& name, const std::string& start)
{
    // After the name come the state and eighteen numbers, fields 3 to 21, which puts `start` in
    // field 22.
    return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 145 0 0 0 0 0 0 0 20 0 1 0 " + start
        + " 5283840 352 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ProcText, StartOfAProcessWhateverItsName)
{
    // The cut line has only three spaces after its parenthesis, so the count runs out early;
    // "garbage" has no parenthesis to count from. Both give 0.
    struct {
        const char* label;
        std::string text;
        uint64_t start;
    } cases[] = {
        {"plain name", stat_line("pairsift", "49141"), 49141},
        {"spaces in the name", stat_line("a b c", "7"), 7},
        {"parentheses in the name", stat_line("x) 1 2 (y", "123456789012"), 123456789012},
        {"a name of one parenthesis", stat_line(")", "99"), 99},
        {"cut before the start field", "4242 (pairsift) S 1 4242", 0},
        {"no name at all", "garbage", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_stat_start(c.text.c_str()), c.start) << c.label;
}

TEST(ProcText, MemoryFigures)
{
    uint64_t mapped = 0, data = 0;
    ASSERT_TRUE(parse_statm("3456 1200 300 10 0 2100 0\n", &mapped, &data));
    EXPECT_EQ(mapped, 3456u);
    EXPECT_EQ(data, 2100u);
    // The fourth field would start at the newline, which is no digit, so the whole line is
    // refused.
    EXPECT_FALSE(parse_statm("3456 1200 300\n", &mapped, &data));

    uint64_t available = 0;
    ASSERT_TRUE(parse_meminfo_available(
        "MemTotal:       16310584 kB\nMemFree:         1023456 kB\nMemAvailable:    9876543 kB\nBuffers: 1 kB\n",
        &available));
    EXPECT_EQ(available, 9876543ull * 1024);
    EXPECT_FALSE(parse_meminfo_available("MemTotal: 16310584 kB\nMemFree: 1 kB\n", &available));

    uint64_t number = 0;
    EXPECT_TRUE(parse_decimal("104857600\n", &number));
    EXPECT_EQ(number, 104857600u);
    EXPECT_FALSE(parse_decimal("max\n", &number)); // a v2 group without a limit
}

TEST(ProcText, MemoryGroupsOfEachControlGroupVersion)
{
    // Strings rather than pointers, so that EXPECT_EQ compares the characters and not the
    // addresses.
    struct Expected {
        std::string root;
        std::string group;
        std::string limit_file;
        std::string usage_file;
    };
    // The hybrid text has no final newline, so it also covers a last line that ends at the NUL.
    struct {
        const char* label;
        const char* text;
        std::vector<Expected> groups;
    } cases[] = {
        {"cgroup v2", "0::/user.slice/session-3.scope\n",
            {{"/sys/fs/cgroup", "/user.slice/session-3.scope", "memory.max", "memory.current"}}},
        {"cgroup v1, memory among other controllers",
            "12:cpu,cpuacct:/a\n5:memory:/docker/abc\n3:memory_pressure:/not\n1:name=systemd:/b\n",
            {{"/sys/fs/cgroup/memory", "/docker/abc", "memory.limit_in_bytes", "memory.usage_in_bytes"}}},
        {"hybrid: v1 memory, then v2, in the file's order", "4:memory:/m\n0::/u",
            {{"/sys/fs/cgroup/memory", "/m", "memory.limit_in_bytes", "memory.usage_in_bytes"},
                {"/sys/fs/cgroup", "/u", "memory.max", "memory.current"}}},
        {"the root group", "0::/\n", {{"/sys/fs/cgroup", "/", "memory.max", "memory.current"}}},
        {"no memory group", "2:cpu:/x\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        // No case expects more than two groups, so four slots leave room for a wrongly accepted
        // line to show in the count.
        MemoryGroup groups[4];
        int count = parse_memory_groups(c.text, groups, 4);
        // A wrong count must end the test here, since the loop below indexes the expected groups
        // by it.
        ASSERT_EQ(count, static_cast<int>(c.groups.size())) << c.label;
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(groups[i].root, c.groups[i].root) << c.label;
            // Without the size the string would run on past "/docker/abc" into the lines that
            // follow it.
            EXPECT_EQ(std::string(groups[i].group, groups[i].group_size), c.groups[i].group) << c.label;
            EXPECT_EQ(groups[i].limit_file, c.groups[i].limit_file) << c.label;
            EXPECT_EQ(groups[i].usage_file, c.groups[i].usage_file) << c.label;
        }
    }
}

} // namespace
