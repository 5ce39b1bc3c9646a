#include "prefetch.h"

#if defined(__i386__) && !defined(__SSE__) && !defined(PAIRSIFT_NO_PREFETCH)
namespace {

// SSE brought the prefetch instructions. The check itself works on a 386,
// which has no CPUID: the library tests for it first.
bool processor_has_sse()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse");
}

} // namespace

const bool processor_prefetches = processor_has_sse();
#endif
