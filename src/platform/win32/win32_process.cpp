// The process on Windows: its identity and whether another run's ended,
// the console's stop events, the clock and the seed.
#include "platform.h"

#include "run_ended.h"
#include "seed_mix.h"
#include "win32_shared.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <io.h>
#include <ntsecapi.h>

namespace {

bool stop_handler_installed = false;
// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;
// What Windows itself gives a console program ended by Ctrl-C.
constexpr UINT STOPPED_BY_CONSOLE = 0xC000013A;
// Held by a step on the listed files, and by the handler for good: the
// process ends with it held, so no step starts after the files went.
CRITICAL_SECTION stop_guard;

// Files opened by name for writing, so that a stop closes a listed one
// before removing it: Wine loses the removal of a file that had a second
// name renamed over (a report's own file, written over under a temporary
// name where no swap can be had) when the file is still open as the
// process ends. Kept under stop_guard.
struct WrittenFile {
    HANDLE handle;
    char* path;
};
constexpr int MAX_WRITTEN_FILES = 8;
WrittenFile written_files[MAX_WRITTEN_FILES];

// The process ends next: nothing writes through them again.
void close_written_file(const char* path)
{
    for (WrittenFile& file : written_files) {
        if (file.path != nullptr && std::strcmp(file.path, path) == 0)
            CloseHandle(file.handle);
    }
}

// Runs on a thread of its own; the files are opened with FILE_SHARE_DELETE,
// so they go as soon as the process ends and closes them.
BOOL WINAPI on_console_event(DWORD)
{
    EnterCriticalSection(&stop_guard);
    for (int i = 0; i < stop_name_count; i++) {
        const char* path = stop_names[i].load();
        if (path != nullptr)
            close_written_file(path);
        wchar_t* wide = path != nullptr ? utf8_to_utf16(path) : nullptr;
        if (wide != nullptr)
            DeleteFileW(wide);
        std::free(wide);
    }
    // Ended here rather than by the default handler, so that every host
    // (Wine included) reports the run as stopped, not as a success.
    TerminateProcess(GetCurrentProcess(), STOPPED_BY_CONSOLE);
    return TRUE;
}

} // namespace

void note_written_file(int fd, const char* path)
{
    HANDLE handle = os_handle_of(fd);
    hold_stops();
    for (WrittenFile& file : written_files) {
        if (file.path == nullptr) {
            file.path = static_cast<char*>(std::malloc(std::strlen(path) + 1));
            if (file.path != nullptr) {
                std::strcpy(file.path, path);
                file.handle = handle;
            }
            break;
        }
    }
    release_stops();
}

void forget_written_file(int fd)
{
    HANDLE handle = os_handle_of(fd);
    hold_stops();
    for (WrittenFile& file : written_files) {
        if (file.path != nullptr && file.handle == handle) {
            std::free(file.path);
            file = WrittenFile {};
        }
    }
    release_stops();
}

bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    if (stop_handler_installed)
        return true;
    stop_names = names;
    stop_name_count = count;
    InitializeCriticalSection(&stop_guard);
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        DeleteCriticalSection(&stop_guard);
        return false;
    }
    stop_handler_installed = true;
    return true;
}

void hold_stops()
{
    if (stop_handler_installed)
        EnterCriticalSection(&stop_guard);
}

void release_stops()
{
    if (stop_handler_installed)
        LeaveCriticalSection(&stop_guard);
}

// Windows has no file-size limit that ends a process.
void prepare_process() {}

namespace {

// When `process` was made, in the units of a FILETIME; 0 where that cannot
// be read (Windows 9x keeps no such time).
uint64_t process_start(HANDLE process)
{
    FILETIME made, ended, kernel, user;
    if (!GetProcessTimes(process, &made, &ended, &kernel, &user))
        return 0;
    return (static_cast<uint64_t>(made.dwHighDateTime) << 32) | made.dwLowDateTime;
}

// Vista's narrower right first, which another user's process grants.
constexpr DWORD QUERY_LIMITED_INFORMATION = 0x1000;

uint64_t start_of_process(uint64_t id, void*)
{
    HANDLE process = OpenProcess(QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return 0;
    uint64_t start = process_start(process);
    CloseHandle(process);
    return start;
}

} // namespace

bool this_run(RunIdentity* run)
{
    static const RunIdentity own = {GetCurrentProcessId(), process_start(GetCurrentProcess())};
    *run = own;
    return true;
}

namespace {

// An id no process has is refused as a parameter; one of a process that
// has ended but is still held open is signalled.
ProcessState process_state(uint64_t id, void*)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::gone : ProcessState::unknown;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? ProcessState::gone : ProcessState::running;
}

} // namespace

bool run_has_ended(RunIdentity run)
{
    if (run.process > ULONG_MAX)
        return false;
    return run_has_ended_by(run.process, run.start, ProcessLookup {process_state, start_of_process, nullptr});
}

uint64_t milliseconds_now()
{
    // GetTickCount64 is Vista's: the 32-bit count, its wraps counted.
    static DWORD last = 0;
    static uint64_t wraps = 0;
    DWORD now = GetTickCount();
    if (now < last)
        wraps++;
    last = now;
    return (wraps << 32) | now;
}

void pause_milliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

uint64_t random_seed()
{
    uint64_t seed = 0;
    if (RtlGenRandom(&seed, sizeof seed))
        return seed;
    // No entropy source: what differs between runs.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const uint64_t differing[] = {static_cast<uint64_t>(counter.QuadPart), GetCurrentProcessId(), GetTickCount(),
        reinterpret_cast<uintptr_t>(&seed)};
    return mix_seed(differing, sizeof differing / sizeof differing[0]);
}
