// The atomic helper GCC calls for std::atomic on a 386, which has no
// cmpxchg. One program runs and the only other code, the Ctrl-C handler,
// runs inside DOS calls and only reads: plain loads and stores suffice.
#include <cstdint>

// The library call has no `weak` argument, unlike the built-in of that
// name, so it is defined under another and linked by its assembler name.
extern "C" bool dos_compare_exchange_4(volatile void* object, void* expected, uint32_t desired, int, int) asm(
    "__atomic_compare_exchange_4");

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
