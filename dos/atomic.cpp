// The atomic helpers GCC calls for std::atomic on a 386, which has neither
// cmpxchg nor xadd. One program runs and the only other code, the Ctrl-C
// handler, runs inside DOS calls and only reads: plain loads and stores
// suffice.
#include <cstdint>

// The library calls differ from the built-ins of these names (no `weak`
// argument, for one), so they are defined under other names and linked by
// their assembler names.
extern "C" bool dos_compare_exchange_4(volatile void* object, void* expected, uint32_t desired, int, int) asm(
    "__atomic_compare_exchange_4");
extern "C" uint32_t dos_fetch_add_4(volatile void* object, uint32_t value, int) asm("__atomic_fetch_add_4");

bool dos_compare_exchange_4(volatile void* object, void* expected, uint32_t desired, int, int)
{
    volatile uint32_t* value = static_cast<volatile uint32_t*>(object);
    uint32_t* wanted = static_cast<uint32_t*>(expected);
    if (*value == *wanted) {
        *value = desired;
        return true;
    }
    *wanted = *value;
    return false;
}

uint32_t dos_fetch_add_4(volatile void* object, uint32_t value, int)
{
    volatile uint32_t* counter = static_cast<volatile uint32_t*>(object);
    uint32_t before = *counter;
    *counter = before + value;
    return before;
}
