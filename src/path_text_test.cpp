#include "path_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(PathText, DirectoryAndNameOfAPath)
{
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {
        {"unique1", ""},
        {"", ""},
        {"sub/unique1", "sub/"},
        {"a/b/unique1", "a/b/"},
        {"C:\\reports\\unique1", "C:\\reports\\"},
        {"mixed\\sub/unique1", "mixed\\sub/"},
        {"/unique1", "/"},
        {"sub/", "sub/"},
        {"sub//", "sub//"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_name_start(c.path), std::string(c.directory).size()) << c.path;
        char* directory = path_directory(c.path);
        ASSERT_NE(directory, nullptr);
        EXPECT_STREQ(directory, c.directory) << c.path;
        std::free(directory);
    }
}

TEST(PathText, JoinsWithOneSeparator)
{
    struct Case {
        const char* directory;
        const char* name;
        char separator;
        const char* joined;
    };
    const Case cases[] = {
        {"", "unique1", '/', "unique1"},
        {"sub", "unique1", '/', "sub/unique1"},
        {"sub/", "unique1", '/', "sub/unique1"},
        {"sub\\", "unique1", '/', "sub\\unique1"},
        {"C:\\reports", "*", '\\', "C:\\reports\\*"},
        {"C:\\reports/", "*", '\\', "C:\\reports/*"},
        {"/", "tmp", '/', "/tmp"},
        {"sub", "", '/', "sub/"},
    };
    for (const Case& c : cases) {
        std::string expected = c.joined;
        EXPECT_EQ(joined_path_size(c.directory, c.name), expected.size() + 1) << expected;
        char out[64];
        std::memset(out, 'x', sizeof out);
        ASSERT_TRUE(join_path(c.directory, c.name, c.separator, out, sizeof out)) << expected;
        EXPECT_EQ(std::string(out), expected);
    }
}

// Exactly the bytes with the NUL fit; one fewer is refused, and nothing
// past the buffer is written either way.
TEST(PathText, RefusesWhatDoesNotFit)
{
    const char* directory = "sub";
    const char* name = "unique1";
    size_t need = joined_path_size(directory, name);
    ASSERT_EQ(need, std::strlen("sub/unique1") + 1);
    char out[32];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(join_path(directory, name, '/', out, need - 1));
    EXPECT_EQ(out[need - 1], '#');
    EXPECT_TRUE(join_path(directory, name, '/', out, need));
    EXPECT_STREQ(out, "sub/unique1");
    EXPECT_EQ(out[need], '#');
    EXPECT_FALSE(join_path("", name, '/', out, 0));
}
