#include "path_text.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool ends_in_separator(const char* directory, size_t size)
{
    return size > 0 && is_separator(directory[size - 1]);
}

} // namespace

size_t path_name_start(const char* path)
{
    size_t start = std::strlen(path);
    while (start > 0 && !is_separator(path[start - 1]))
        start--;
    return start;
}

char* path_directory(const char* path)
{
    size_t size = path_name_start(path);
    char* directory = static_cast<char*>(std::malloc(size + 1));
    if (directory == nullptr)
        return nullptr;
    std::memcpy(directory, path, size);
    directory[size] = '\0';
    return directory;
}

size_t joined_path_size(const char* directory, const char* name)
{
    size_t directory_size = std::strlen(directory);
    bool needs_separator = directory_size > 0 && !ends_in_separator(directory, directory_size);
    return directory_size + (needs_separator ? 1 : 0) + std::strlen(name) + 1;
}

bool join_path(const char* directory, const char* name, char separator, char* out, size_t size)
{
    if (joined_path_size(directory, name) > size)
        return false;
    size_t at = std::strlen(directory);
    std::memcpy(out, directory, at);
    if (at > 0 && !ends_in_separator(directory, at))
        out[at++] = separator;
    std::memcpy(out + at, name, std::strlen(name) + 1);
    return true;
}
