#include "input_conventions.h"

#include <cstring>

size_t apply_input_conventions(char* bytes, size_t size)
{
    const char* stop = static_cast<const char*>(std::memchr(bytes, CTRL_Z, size));
    if (stop != nullptr)
        size = static_cast<size_t>(stop - bytes);

    size_t in = 0;
    size_t out = 0;
    for (;;) {
        const char* cr = static_cast<const char*>(std::memchr(bytes + in, '\r', size - in));
        size_t run_end = cr != nullptr ? static_cast<size_t>(cr - bytes) : size;
        if (out != in)
            std::memmove(bytes + out, bytes + in, run_end - in);
        out += run_end - in;
        in = run_end;
        if (cr == nullptr)
            return out;
        in++;
        // A CR before a line-feed is dropped; a lone CR is kept.
        if (in == size || bytes[in] != '\n')
            bytes[out++] = '\r';
    }
}
