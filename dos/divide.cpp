// The 64-bit arithmetic helpers GCC calls on a 32-bit target. libgcc's own
// cannot be linked: its code is built for 32-bit mode and hangs in 16-bit.
#include <cstdint>

namespace {

// (high:low) / divisor with the 386's own instruction; high < divisor.
uint32_t divide_wide(uint32_t high, uint32_t low, uint32_t divisor, uint32_t* remainder)
{
    uint32_t quotient, rest;
    asm("divl %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(divisor) : "cc");
    *remainder = rest;
    return quotient;
}

} // namespace

extern "C" {

uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder)
{
    if (divisor >> 32 == 0) {
        uint32_t d = static_cast<uint32_t>(divisor);
        uint32_t high = static_cast<uint32_t>(dividend >> 32);
        uint32_t rest;
        uint32_t quotient_high = high / d;
        uint32_t quotient_low = divide_wide(high % d, static_cast<uint32_t>(dividend), d, &rest);
        if (remainder != nullptr)
            *remainder = rest;
        return static_cast<uint64_t>(quotient_high) << 32 | quotient_low;
    }
    // A divisor of 33 bits or more leaves a quotient of 32 bits at most:
    // long division one bit at a time.
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; bit--) {
        rest = rest << 1 | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= uint64_t(1) << bit;
        }
    }
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t dividend, uint64_t divisor)
{
    return __udivmoddi4(dividend, divisor, nullptr);
}

uint64_t __umoddi3(uint64_t dividend, uint64_t divisor)
{
    uint64_t rest;
    __udivmoddi4(dividend, divisor, &rest);
    return rest;
}

// Signed: the quotient takes the sign of the operands' product and the
// remainder that of the dividend, as C++ requires.
int64_t __divdi3(int64_t dividend, int64_t divisor)
{
    uint64_t a = dividend < 0 ? 0 - static_cast<uint64_t>(dividend) : static_cast<uint64_t>(dividend);
    uint64_t b = divisor < 0 ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
    uint64_t quotient = __udivmoddi4(a, b, nullptr);
    return static_cast<int64_t>((dividend < 0) != (divisor < 0) ? 0 - quotient : quotient);
}

int64_t __moddi3(int64_t dividend, int64_t divisor)
{
    uint64_t a = dividend < 0 ? 0 - static_cast<uint64_t>(dividend) : static_cast<uint64_t>(dividend);
    uint64_t b = divisor < 0 ? 0 - static_cast<uint64_t>(divisor) : static_cast<uint64_t>(divisor);
    uint64_t rest;
    __udivmoddi4(a, b, &rest);
    return static_cast<int64_t>(dividend < 0 ? 0 - rest : rest);
}

int __popcountsi2(uint32_t value)
{
    int count = 0;
    for (; value != 0; value &= value - 1)
        count++;
    return count;
}

int __popcountdi2(uint64_t value)
{
    return __popcountsi2(static_cast<uint32_t>(value)) + __popcountsi2(static_cast<uint32_t>(value >> 32));
}

int __ctzdi2(uint64_t value)
{
    uint32_t low = static_cast<uint32_t>(value);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(value >> 32));
}

} // extern "C"
