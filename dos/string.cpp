// The C library's memory and string functions. The copies use string
// instructions with 32-bit addressing (the addr32 prefix): without it they
// would wrap at 64 KB, which is what GCC's own inline ones do in -m16 code.
#include <cstddef>
#include <cstdint>

extern "C" {

// Copies size / 4 dwords and then the 0 to 3 bytes left over: for 11 bytes, 2 dwords and 3 bytes.
// memmove sends its forward copies here, so the copy has to run from low to high addresses.
void* memcpy(void* to, const void* from, size_t size)
{
    void* d = to;
    const void* s = from;
    size_t words = size / 4, bytes = size % 4;
    // The first rep counts ECX down to zero, so the byte count is loaded before the second. EDI
    // and ESI already stand just past the last dword.
    asm volatile("addr32 rep movsl\n\t"
                 "movl %3, %%ecx\n\t"
                 "addr32 rep movsb"
                 : "+D"(d), "+S"(s), "+c"(words)
                 : "r"(bytes)
                 : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t size)
{
    char* d = static_cast<char*>(to);
    const char* s = static_cast<const char*>(from);
    // A forward copy works unless the destination starts inside the source: with s = 100 and size
    // = 10, d = 96 goes forward and d = 104 backward. Size 0 always leaves here, so size - 1 below
    // cannot wrap.
    if (d <= s || d >= s + size)
        return memcpy(to, from, size);
    // Overlapping with the destination above: copied backwards.
    d += size - 1;
    s += size - 1;
    // std makes movsb step downwards. cld has to follow, since compiled code and the other
    // functions here expect the direction flag clear.
    asm volatile("std\n\t"
                 "addr32 rep movsb\n\t"
                 "cld"
                 : "+D"(d), "+S"(s), "+c"(size)
                 :
                 : "memory");
    return to;
}

void* memset(void* to, int value, size_t size)
{
    void* d = to;
    uint32_t byte = static_cast<uint8_t>(value);
    // Repeats the byte in all four positions, 0xAB becoming 0xABABABAB, so stosl and the closing
    // stosb, which stores AL, write the same value.
    uint32_t pattern = byte * 0x01010101u;
    size_t words = size / 4, bytes = size % 4;
    asm volatile("addr32 rep stosl\n\t"
                 "movl %2, %%ecx\n\t"
                 "addr32 rep stosb"
                 : "+D"(d), "+c"(words)
                 : "r"(bytes), "a"(pattern)
                 : "memory");
    return to;
}

int memcmp(const void* a, const void* b, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < size; i++) {
        if (p[i] != q[i])
            return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* block, int value, size_t size)
{
    // With ECX zero, repne scasb compares nothing and leaves the flags alone, so je would act on
    // an old result.
    if (size == 0)
        return nullptr;
    const char* p = static_cast<const char*>(block);
    const char* found;
    // scasb compares with AL, the low byte of value, and stops one past a match, hence the
    // decrement. Without a match EDI is zeroed, which returns null.
    asm volatile("addr32 repne scasb\n\t"
                 "je 1f\n\t"
                 "xorl %%edi, %%edi\n\t"
                 "jmp 2f\n"
                 "1:\n\t"
                 "decl %%edi\n"
                 "2:"
                 : "=D"(found), "+c"(size)
                 : "0"(p), "a"(value)
                 : "cc", "memory");
    return const_cast<char*>(found);
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

int strncmp(const char* a, const char* b, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Both strings end here, as x equals y; reading on would pass their terminators.
        if (x == '\0')
            return 0;
    }
    return 0;
}

int strcmp(const char* a, const char* b)
{
    return strncmp(a, b, SIZE_MAX);
}

} // extern "C"
