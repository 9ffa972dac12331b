// Counting through mmap windows on POSIX, with SIGBUS caught while a window is counted.
#include "platform/mapped_count.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>

namespace platform {

const bool maps_files = true;

namespace {

// Where the guarded count jumps back to when its window faults.
sigjmp_buf fault_jump;
volatile sig_atomic_t guarding = 0;
const char* volatile window_begin = nullptr;
const char* volatile window_end = nullptr;

// A SIGBUS inside the guarded window means the file shrank under it or a page of it failed to read
// in: back to count_mapped. Any
// other SIGBUS gets the default action, as if this handler were not there: returning re-runs the
// faulting access with SIG_DFL in place.
extern "C" void on_bus_error(int, siginfo_t* info, void*) {
    const char* at = static_cast<const char*>(info->si_addr);
    if (guarding != 0 && at >= window_begin && at < window_end) {
        guarding = 0;
        siglongjmp(fault_jump, 1);
    }
    ::signal(SIGBUS, SIG_DFL);
}

}  // namespace

mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel kernel,
                    std::size_t& newlines, long& faults) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    int fd = static_cast<int>(file);
    void* window = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (window == MAP_FAILED) return mapped::unavailable;
    // Read the pages in first. MAP_POPULATE would wait forever on pages that fail to read (the
    // process in uninterruptible sleep); MADV_POPULATE_READ fails on them at once (EFAULT, EIO).
    // A kernel without it (before Linux 5.14, EINVAL) faults the pages in as they are counted,
    // where a page that fails to read raises SIGBUS, which the guard below catches.
    if (::madvise(window, size, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
        ::munmap(window, size);
        return mapped::unreadable;
    }
    struct sigaction guard {};
    struct sigaction previous {};
    guard.sa_sigaction = on_bus_error;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGBUS, &guard, &previous);
    const char* begin = static_cast<const char*>(window);
    window_begin = begin;
    window_end = begin + size;

    volatile mapped result = mapped::faulted;
    if (sigsetjmp(fault_jump, 1) == 0) {
        guarding = 1;
        std::size_t n = kernel(begin, size);
        guarding = 0;
        newlines = n;
        result = mapped::counted;
    }
    window_begin = nullptr;
    window_end = nullptr;
    ::sigaction(SIGBUS, &previous, nullptr);
    ::munmap(window, size);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
    return result;
}

}  // namespace platform
