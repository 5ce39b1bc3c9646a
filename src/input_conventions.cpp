#include "input_conventions.h"

#include <cstdint>
#include <cstring>

#include "byte_search.h"
#include "platform.h"
#include "worker_pool.h"

namespace {

// The first of two bytes in a block (they may be one), found by each
// thread in its share; each search also takes its share's first reading of
// the pages, which on a mapped input is most of the cost.
struct FirstByte {
    const char* bytes;
    size_t size;
    char a, b;
    size_t found[MAX_WORKERS]; // the first in each share, else `size`
};

void find_first_of_share(void* context, int share, int shares)
{
    FirstByte* search = static_cast<FirstByte*>(context);
    uint64_t begin, end;
    share_range(search->size, share, shares, &begin, &end);
    map_in_pages(search->bytes + begin, static_cast<size_t>(end - begin));
    const char* at
        = find_either_byte(search->bytes + begin, static_cast<size_t>(end - begin), search->a, search->b);
    search->found[share] = at != nullptr ? static_cast<size_t>(at - search->bytes) : search->size;
}

size_t find_first_of(const char* bytes, size_t size, char a, char b, int shares)
{
    if (shares == 1) {
        map_in_pages(bytes, size);
        const char* at = find_either_byte(bytes, size, a, b);
        return at != nullptr ? static_cast<size_t>(at - bytes) : size;
    }
    FirstByte search = {bytes, size, a, b, {}};
    run_shares(shares, find_first_of_share, &search);
    size_t first = size;
    for (int share = 0; share < shares; share++)
        first = search.found[share] < first ? search.found[share] : first;
    return first;
}

} // namespace

size_t apply_input_conventions(char* bytes, size_t size)
{
    return apply_input_conventions_in_shares(bytes, size, shares_for_bytes(size));
}

// Bytes move only from the first CR on; most inputs have none.
size_t apply_input_conventions_in_shares(char* bytes, size_t size, int shares)
{
    shares = shares < 1 ? 1 : shares > MAX_WORKERS ? MAX_WORKERS : shares;
    // One pass finds what comes first; most inputs have neither, and only a
    // CR before the first Ctrl-Z needs a second for the Ctrl-Z.
    size_t in = find_first_of(bytes, size, CTRL_Z, '\r', shares);
    if (in < size && bytes[in] == CTRL_Z)
        return in;
    if (in < size)
        size = in + find_first_of(bytes + in, size - in, CTRL_Z, CTRL_Z, shares);
    size_t out = in;
    while (in < size) {
        const char* cr = find_byte(bytes + in, size - in, '\r');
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
    return out;
}
