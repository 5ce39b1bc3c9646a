// The process on POSIX: its identity and whether another run's ended,
// the stop signals, the clock and the seed.
#include "platform.h"

#include "posix_shared.h"
#include "proc_text.h"
#include "run_ended.h"
#include "seed_mix.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {

bool stop_handlers_installed = false;
// The caller's table of names to remove at a stop.
const std::atomic<const char*>* stop_names = nullptr;
int stop_name_count = 0;
// Every signal whose default is to end the process and that can be
// caught, but SIGBUS and the like, which tell of a fault in the run.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
    SIGPROF, SIGPIPE};

void on_stop_signal(int signal_number)
{
    for (int i = 0; i < stop_name_count; i++) {
        const char* path = stop_names[i].load();
        if (path != nullptr)
            unlink(path);
    }
    // End as the signal would have ended the run.
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

} // namespace

void set_stop_mask(int how, sigset_t* previous)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal_number : STOP_SIGNALS)
        sigaddset(&stops, signal_number);
    (void)pthread_sigmask(how, &stops, previous);
}

void hold_stops()
{
    set_stop_mask(SIG_BLOCK, nullptr);
}

// A stop that came while held is handled here.
void release_stops()
{
    set_stop_mask(SIG_UNBLOCK, nullptr);
}

bool install_stop_handlers(const std::atomic<const char*>* names, int count)
{
    if (stop_handlers_installed)
        return true;
    stop_names = names;
    stop_name_count = count;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : STOP_SIGNALS)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : STOP_SIGNALS) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0)
            return false;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previous.sa_handler != SIG_IGN && sigaction(signal_number, &action, nullptr) != 0)
            return false;
    }
    stop_handlers_installed = true;
    return true;
}

void prepare_process()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// When process `id` started, from its /proc stat; 0 where that cannot be
// read.
uint64_t process_start(long id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", id);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char stat[1024];
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return 0;
    stat[got] = '\0';
    return parse_stat_start(stat);
}

} // namespace

bool this_run(RunIdentity* run)
{
    static const RunIdentity own = {static_cast<uint64_t>(getpid()), process_start(static_cast<long>(getpid()))};
    *run = own;
    return true;
}

namespace {

ProcessState process_state(uint64_t process, void*)
{
    bool gone = kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
    return gone ? ProcessState::gone : ProcessState::running;
}

uint64_t start_of_process(uint64_t process, void*)
{
    return process_start(static_cast<long>(process));
}

} // namespace

bool run_has_ended(RunIdentity run)
{
    // Id 0 would ask about the whole process group.
    if (run.process == 0 || run.process > INT32_MAX)
        return false;
    return run_has_ended_by(run.process, run.start, ProcessLookup {process_state, start_of_process, nullptr});
}

uint64_t milliseconds_now()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void pause_milliseconds(unsigned milliseconds)
{
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    (void)nanosleep(&pause, nullptr);
}

namespace {

#if defined(__linux__)
bool system_random(uint64_t* seed)
{
    return getrandom(seed, sizeof *seed, 0) == static_cast<ssize_t>(sizeof *seed);
}
#else
bool system_random(uint64_t*)
{
    return false;
}
#endif

} // namespace

uint64_t random_seed()
{
    uint64_t seed = 0;
    if (system_random(&seed))
        return seed;
    // No entropy source: what differs between runs.
    const uint64_t differing[] = {static_cast<uint64_t>(std::time(nullptr)), static_cast<uint64_t>(getpid()),
        reinterpret_cast<uintptr_t>(&seed), static_cast<uint64_t>(std::clock())};
    return mix_seed(differing, sizeof differing / sizeof differing[0]);
}
