// The program's start, its command line, Ctrl-C and Ctrl-Break, and its end.
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "runtime.h"

extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();
extern "C" void dos_critical_error_handler();
extern "C" void dos_break_handler();
int main(int argc, char** argv);

uint32_t dos_segment_base;

namespace {

constexpr size_t COMMAND_TAIL_SIZE = 128;
constexpr int MAX_ARGUMENTS = 64;
constexpr uint32_t PSP_COMMAND_TAIL = 0x80;

// Function numbers, in AH, and the vectors 25h sets.
constexpr uint8_t SET_VECTOR = 0x25;
constexpr uint8_t EXIT = 0x4C;
constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;
constexpr int STATUS_BITS = 0xFF;

char command_tail[COMMAND_TAIL_SIZE + 1];
char* arguments[MAX_ARGUMENTS + 1];
char program_name[] = "PAIRSIFT";

void (*break_action)();
bool break_held;
bool break_pending;

void set_vector(uint8_t vector, void (*handler)())
{
    DosRegisters r = {static_cast<uint16_t>(SET_VECTOR << 8 | vector), 0, 0,
        dos_near_offset(reinterpret_cast<const void*>(handler)), 0, 0};
    dos_int21(&r);
}

// DOS puts both vectors back from the PSP when the program ends.
void set_interrupt_handlers()
{
    set_vector(CRITICAL_ERROR_VECTOR, dos_critical_error_handler);
    set_vector(BREAK_VECTOR, dos_break_handler);
}

int split_command_tail()
{
    const unsigned char* psp = __psp + PSP_COMMAND_TAIL;
    size_t length = psp[0] < COMMAND_TAIL_SIZE ? psp[0] : COMMAND_TAIL_SIZE - 1;
    std::memcpy(command_tail, psp + 1, length);
    command_tail[length] = '\0';
    int count = 0;
    arguments[count++] = program_name;
    char* p = command_tail;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0' || *p == '\r' || count == MAX_ARGUMENTS)
            break;
        arguments[count++] = p;
        while (*p != '\0' && *p != '\r' && *p != ' ' && *p != '\t')
            p++;
        if (*p == '\0')
            break;
        *p++ = '\0';
    }
    arguments[count] = nullptr;
    return count;
}

void tidy_up_for_break()
{
    if (break_action != nullptr)
        break_action();
    dos_release_xms();
}

} // namespace

extern "C" [[noreturn]] void dos_start()
{
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    dos_segment_base = static_cast<uint32_t>(segment) << 4;
    for (void (**init)() = __init_array_start; init != __init_array_end; init++)
        (*init)();
    set_interrupt_handlers();
    dos_claim_memory();
    int argc = split_command_tail();
    dos_exit(main(argc, arguments));
}

// Called by dos_break_handler on the program's own stack. True: DOS ends
// the program once this returns. False while breaks are held: the break
// is noted and DOS carries on with the call it came in.
extern "C" bool dos_break()
{
    if (break_held) {
        break_pending = true;
        return false;
    }
    tidy_up_for_break();
    return true;
}

void dos_hold_break()
{
    break_held = true;
}

// DOS ends a program stopped by Ctrl-C with status 0 (its termination
// type tells the break).
void dos_release_break()
{
    break_held = false;
    if (break_pending) {
        break_pending = false;
        tidy_up_for_break();
        dos_exit(0);
    }
}

void dos_set_break_action(void (*action)())
{
    break_action = action;
}

void dos_exit(int status)
{
    dos_release_xms();
    for (;;) {
        DosRegisters r = {static_cast<uint16_t>(EXIT << 8 | (status & STATUS_BITS)), 0, 0, 0, 0, 0};
        dos_int21(&r);
    }
}

extern "C" void exit(int status)
{
    dos_exit(status);
}

extern "C" void abort()
{
    dos_exit(EXIT_FAILURE);
}
