// Writes COUNT distinct lines, and checks how they hash.
//
// With the key at 0 the hash's secret multiplier is 1, and each 16-byte
// block is mixed as (first word ^ secret) * (second word ^ state). A block
// whose first word is 0x01 followed by seven NULs makes that product 0 and
// drops everything hashed before it, so lines that differ only in the block
// ahead of it all hash alike:
//   colliding: "NAME %010d" (16 bytes) "\x01\0\0\0\0\0\0\0" "collides" "!"
//   ordinary:  the same length and shape, without the zeroing word.
// With a per-run key the same lines spread out like any others.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "line_list.h"
#include "platform.h"
#include "line_rules.h"

namespace {

constexpr size_t LINE_SIZE = 33;

void make_line(bool colliding, const char* name, long number, char* line)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%.5s %010ld", name, number);
    std::memcpy(line, prefix, 16);
    if (colliding)
        std::memcpy(line + 16, "\x01\0\0\0\0\0\0\0", 8);
    else
        std::memcpy(line + 16, "ordinary", 8);
    std::memcpy(line + 24, "collides!", 9);
}

size_t distinct(std::vector<uint64_t> hashes)
{
    std::sort(hashes.begin(), hashes.end());
    return static_cast<size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "colliding") != 0 && std::strcmp(argv[1], "ordinary") != 0)
        || std::strlen(argv[3]) != 5) {
        std::fprintf(stderr, "usage: flood_gen colliding|ordinary COUNT NAME(5 letters) FILE\n");
        return 2;
    }
    bool colliding = std::strcmp(argv[1], "colliding") == 0;
    long count = std::atol(argv[2]);
    FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr || count <= 0) {
        std::fprintf(stderr, "flood_gen: cannot write %s\n", argv[4]);
        return 1;
    }
    std::vector<uint64_t> fixed_key(static_cast<size_t>(count));
    std::vector<uint64_t> per_run_key(static_cast<size_t>(count));
    uint64_t seed = random_seed();
    char line[LINE_SIZE + 1];
    for (long i = 0; i < count; i++) {
        make_line(colliding, argv[3], i, line);
        line[LINE_SIZE] = '\n';
        LineRecord record = {line, LINE_SIZE + 1};
        fixed_key[static_cast<size_t>(i)] = line_hash(record, 0);
        per_run_key[static_cast<size_t>(i)] = line_hash(record, seed);
        if (std::fwrite(line, 1, sizeof line, out) != sizeof line) {
            std::fprintf(stderr, "flood_gen: cannot write %s\n", argv[4]);
            return 1;
        }
    }
    if (std::fclose(out) != 0)
        return 1;
    std::printf("%ld %s lines: %zu distinct hashes with the key at 0, %zu with a per-run key\n", count, argv[1],
        distinct(fixed_key), distinct(per_run_key));
    return 0;
}
