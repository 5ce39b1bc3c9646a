// The bench's reference time: what a program that did nothing but move
// pairsift's bytes would take. One thread per core it may run on reads its
// share of both inputs from the page cache and writes its share of the
// three reports' bytes over the old reports in place (pwrite, no
// truncation), so that neither the file system's allocation nor a single
// core's copy speed sets the figure.
//
//   parallel_floor FILE1 FILE2 UNIQUE1_BYTES UNIQUE2_BYTES COMMON_BYTES
//
// The bytes written are the thread's own input bytes over and over: what
// they hold does not change the time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int INPUT_COUNT = 2;
constexpr int REPORT_COUNT = 3;
constexpr const char* REPORT_NAMES[REPORT_COUNT] = {"unique1", "unique2", "common"};
constexpr int MAX_THREADS = 256;
// Bytes to write when a thread's share of the inputs is empty.
constexpr size_t FILLER_SIZE = 4096;
const char FILLER[FILLER_SIZE] = {};

struct Input {
    int fd;
    size_t size;
    char* bytes;
};

struct Report {
    int fd;
    size_t size;
};

struct Job {
    const Input* inputs;
    const Report* reports;
    int index;
    int count;
    int error; // errno of the first read or write that failed, else 0
};

size_t share_start(size_t size, int index, int count)
{
    return static_cast<size_t>(static_cast<unsigned __int128>(size) * index / count);
}

bool read_range(const Input& input, size_t start, size_t end)
{
    while (start < end) {
        ssize_t got = pread(input.fd, input.bytes + start, end - start, static_cast<off_t>(start));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            errno = got < 0 ? errno : EIO; // a file that shrank under the read
            return false;
        }
        start += static_cast<size_t>(got);
    }
    return true;
}

bool write_range(const Report& report, size_t start, size_t end, const char* source, size_t source_size)
{
    while (start < end) {
        size_t length = end - start < source_size ? end - start : source_size;
        ssize_t put = pwrite(report.fd, source, length, static_cast<off_t>(start));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            errno = put < 0 ? errno : EIO;
            return false;
        }
        start += static_cast<size_t>(put);
    }
    return true;
}

void* run_job(void* context)
{
    Job* job = static_cast<Job*>(context);
    const char* source = FILLER;
    size_t source_size = FILLER_SIZE;
    for (int i = 0; i < INPUT_COUNT; ++i) {
        const Input& input = job->inputs[i];
        size_t start = share_start(input.size, job->index, job->count);
        size_t end = share_start(input.size, job->index + 1, job->count);
        if (!read_range(input, start, end)) {
            job->error = errno;
            return nullptr;
        }
        if (end > start && source == FILLER) {
            source = input.bytes + start;
            source_size = end - start;
        }
    }
    for (int r = 0; r < REPORT_COUNT; ++r) {
        const Report& report = job->reports[r];
        size_t start = share_start(report.size, job->index, job->count);
        size_t end = share_start(report.size, job->index + 1, job->count);
        if (!write_range(report, start, end, source, source_size)) {
            job->error = errno;
            return nullptr;
        }
    }
    return nullptr;
}

int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    if (count < 1)
        return 1;
    return count < MAX_THREADS ? count : MAX_THREADS;
}

bool open_input(const char* path, Input* input)
{
    *input = Input {-1, 0, nullptr};
    input->fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (input->fd < 0 || fstat(input->fd, &info) != 0) {
        perror(path);
        return false;
    }
    input->size = static_cast<size_t>(info.st_size);
    // Plain pages: asking for huge ones (madvise) costs a compaction of
    // memory, a tenth of a second here, after a large process has ended.
    input->bytes = input->size > 0 ? static_cast<char*>(malloc(input->size)) : nullptr;
    if (input->size > 0 && input->bytes == nullptr) {
        fprintf(stderr, "parallel_floor: no memory for %s\n", path);
        return false;
    }
    return true;
}

bool parse_size(const char* text, size_t* size)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *size = static_cast<size_t>(value);
    return true;
}

bool open_report(const char* name, const char* size_text, Report* report)
{
    *report = Report {-1, 0};
    if (!parse_size(size_text, &report->size)) {
        fprintf(stderr, "parallel_floor: not a size: %s\n", size_text);
        return false;
    }
    // Over the old report in place: no truncation before the writes.
    report->fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (report->fd < 0) {
        perror(name);
        return false;
    }
    return true;
}

// The errno of the first share that failed, or 0.
int run_jobs(const Input* inputs, const Report* reports)
{
    static Job jobs[MAX_THREADS];
    static pthread_t threads[MAX_THREADS];
    int count = usable_cores();
    int started = 1;
    for (int t = 0; t < count; ++t)
        jobs[t] = Job {inputs, reports, t, count, 0};
    for (; started < count; ++started) {
        if (pthread_create(&threads[started], nullptr, run_job, &jobs[started]) != 0)
            break;
    }
    // Any thread that could not be started leaves its share to this one.
    run_job(&jobs[0]);
    for (int t = started; t < count; ++t)
        run_job(&jobs[t]);
    for (int t = 1; t < started; ++t)
        pthread_join(threads[t], nullptr);
    for (int t = 0; t < count; ++t) {
        if (jobs[t].error != 0)
            return jobs[t].error;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 + REPORT_COUNT) {
        fprintf(stderr, "usage: parallel_floor FILE1 FILE2 UNIQUE1_BYTES UNIQUE2_BYTES COMMON_BYTES\n");
        return 2;
    }
    Input inputs[INPUT_COUNT];
    Report reports[REPORT_COUNT];
    for (int i = 0; i < INPUT_COUNT; ++i) {
        if (!open_input(argv[1 + i], &inputs[i]))
            return 1;
    }
    for (int r = 0; r < REPORT_COUNT; ++r) {
        if (!open_report(REPORT_NAMES[r], argv[3 + r], &reports[r]))
            return 1;
    }
    int error = run_jobs(inputs, reports);
    if (error != 0) {
        fprintf(stderr, "parallel_floor: read or write: %s\n", strerror(error));
        return 1;
    }
    // An old report longer than the new one keeps no bytes past its end.
    for (int r = 0; r < REPORT_COUNT; ++r) {
        if (ftruncate(reports[r].fd, static_cast<off_t>(reports[r].size)) != 0 || close(reports[r].fd) != 0) {
            perror(REPORT_NAMES[r]);
            return 1;
        }
    }
    return 0;
}
