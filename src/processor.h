// What the processor can do beyond what the build may assume: prefetching
// what a loop will read a little later, so that its cache misses overlap,
// and 16-byte vectors for the searches through whole inputs.
#pragma once

#if defined(__i386__) && !defined(__SSE2__) && !defined(PAIRSIFT_BASELINE_ONLY)
// The 32-bit Windows program must run on processors without SSE (a
// Pentium II under Windows 95), for which GCC emits no prefetch and no
// vector code; so both are used only where CPUID reports them. Without
// prefetches the loops over an index larger than the cache wait on every
// miss, nearly three times as long.
#define PAIRSIFT_VECTORS_CHECKED 1
extern const bool processor_prefetches;
extern const bool processor_has_vectors;
#elif defined(__SSE2__)
constexpr bool processor_has_vectors = true;
#else
constexpr bool processor_has_vectors = false;
#endif

// The vector code of a build whose baseline has none (the 32-bit Windows
// build) is compiled for SSE2 and run only where processor_has_vectors.
#if defined(__SSE2__) || defined(PAIRSIFT_VECTORS_CHECKED)
#define PAIRSIFT_VECTOR_CODE 1
#define VECTOR_FUNCTION [[gnu::target("sse2")]]
#endif

// A helper that only prefetches must be marked [[gnu::always_inline]],
// and be static where a header holds it: GCC otherwise takes it for a
// function without effects and drops every call to it, prefetches and all.

#if defined(PAIRSIFT_VECTORS_CHECKED)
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
