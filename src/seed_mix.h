// A seed made of what differs between runs (clocks, the process id, an
// address), for a system that has no entropy source: every value counts,
// and its bits are spread over the whole seed. Pure, tested on any host.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t mix_seed(const uint64_t* values, size_t count);
