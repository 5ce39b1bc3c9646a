// Prefetching what a loop will read a little later, so that its cache
// misses overlap instead of waiting one after another.
#pragma once

// A helper that only prefetches must be marked [[gnu::always_inline]]:
// GCC otherwise takes it for a function without effects and drops every
// call to it, prefetches and all.

#if defined(__i386__) && !defined(__SSE__) && !defined(PAIRSIFT_NO_PREFETCH)
// The 32-bit Windows program must run on processors without SSE (a 486
// under Windows 95), where the prefetch instructions do not exist and GCC
// emits none; so they are written out, and only taken where the processor
// has them. Without them the loops over an index larger than the cache
// wait on every miss, nearly three times as long.
extern const bool processor_prefetches;

inline void prefetch(const void* address)
{
    if (processor_prefetches)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
}

inline void prefetch_for_write(const void* address)
{
    prefetch(address);
}
#else
inline void prefetch(const void* address)
{
    __builtin_prefetch(address, 0, 3);
}

inline void prefetch_for_write(const void* address)
{
    __builtin_prefetch(address, 1, 3);
}
#endif
