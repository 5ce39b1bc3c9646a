#include "processor.h"

#if defined(PAIRSIFT_VECTORS_CHECKED)
namespace {

// The check works on a 386, which has no CPUID: the library tests for it
// first. SSE brought the prefetches, SSE2 the byte vectors.
bool processor_supports(bool sse2)
{
    __builtin_cpu_init();
    return sse2 ? __builtin_cpu_supports("sse2") : __builtin_cpu_supports("sse");
}

} // namespace

const bool processor_prefetches = processor_supports(false);
const bool processor_has_vectors = processor_supports(true);
#endif
