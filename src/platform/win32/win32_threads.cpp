// Threads and semaphores on Windows.
#include "platform.h"

#include "thread_start.h"
#include "win32_shared.h"

#include <climits>
#include <cstdlib>

#include <process.h>

int processor_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        int allowed = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            allowed++;
        return allowed;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<int>(system.dwNumberOfProcessors) : 1;
}

namespace {

unsigned __stdcall run_thread(void* start)
{
    run_thread_start(start);
    return 0;
}

} // namespace

// _beginthreadex rather than CreateThread, so that the C runtime sets up
// what it keeps per thread.
bool start_thread(void (*entry)(void*), void* argument, ThreadHandle* thread)
{
    void* start = new_thread_start(entry, argument);
    if (start == nullptr)
        return false;
    uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(THREAD_STACK_SIZE), run_thread, start,
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        drop_thread_start(start);
        return false;
    }
    thread->value = handle;
    return true;
}

void join_thread(ThreadHandle thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread.value);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

namespace {

// Windows 8 and later can wait on a count in memory, with no kernel object
// until a thread must sleep; Wine gives every wait on a kernel object a
// round trip to its server, which made handing a job to eight threads
// cost 0.45 ms there. Earlier Windows lack the calls and use a kernel
// semaphore.
using WaitOnAddressCall = BOOL(WINAPI*)(volatile VOID* address, PVOID compare, SIZE_T size, DWORD milliseconds);
using WakeByAddressCall = VOID(WINAPI*)(PVOID address);

struct AddressWaits {
    WaitOnAddressCall wait;
    WakeByAddressCall wake_one;
};

AddressWaits find_address_waits()
{
    AddressWaits waits = {library_call<WaitOnAddressCall>("kernelbase.dll", "WaitOnAddress"),
        library_call<WakeByAddressCall>("kernelbase.dll", "WakeByAddressSingle")};
    if (waits.wait == nullptr || waits.wake_one == nullptr)
        return AddressWaits {nullptr, nullptr};
    return waits;
}

const AddressWaits ADDRESS_WAITS = find_address_waits();

bool waits_on_addresses()
{
    return ADDRESS_WAITS.wait != nullptr;
}

// The semaphore's count where threads wait on its address.
struct CountInMemory {
    volatile LONG count;
};

CountInMemory* count_of(Semaphore semaphore)
{
    return reinterpret_cast<CountInMemory*>(semaphore.value);
}

HANDLE handle_of(Semaphore semaphore)
{
    return reinterpret_cast<HANDLE>(semaphore.value);
}

} // namespace

bool create_semaphore(Semaphore* semaphore)
{
    if (waits_on_addresses()) {
        CountInMemory* count = static_cast<CountInMemory*>(std::malloc(sizeof(CountInMemory)));
        if (count == nullptr)
            return false;
        count->count = 0;
        semaphore->value = reinterpret_cast<uintptr_t>(count);
        return true;
    }
    HANDLE handle = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (handle == nullptr)
        return false;
    semaphore->value = reinterpret_cast<uintptr_t>(handle);
    return true;
}

void post_semaphore(Semaphore semaphore)
{
    if (!waits_on_addresses()) {
        ReleaseSemaphore(handle_of(semaphore), 1, nullptr);
        return;
    }
    CountInMemory* count = count_of(semaphore);
    InterlockedIncrement(&count->count);
    ADDRESS_WAITS.wake_one(const_cast<LONG*>(&count->count));
}

// A wait returns when the count differs from the one it saw, or for no
// reason at all: the count is read again either way.
void wait_semaphore(Semaphore semaphore)
{
    if (!waits_on_addresses()) {
        WaitForSingleObject(handle_of(semaphore), INFINITE);
        return;
    }
    CountInMemory* count = count_of(semaphore);
    for (;;) {
        LONG seen = count->count;
        if (seen > 0) {
            if (InterlockedCompareExchange(&count->count, seen - 1, seen) == seen)
                return;
            continue;
        }
        ADDRESS_WAITS.wait(&count->count, &seen, sizeof seen, INFINITE);
    }
}

void destroy_semaphore(Semaphore semaphore)
{
    if (waits_on_addresses())
        std::free(count_of(semaphore));
    else
        CloseHandle(handle_of(semaphore));
}
