// Counting through mmap on POSIX, with SIGBUS caught while a mapping is counted.
#include "platform/mapped_count.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform {

const bool maps_files = true;

namespace {

// Each thread's guarded mapping, and where its count jumps back to when the mapping faults. A
// SIGBUS of a mapped page is delivered to the thread that touched it.
thread_local sigjmp_buf fault_jump;
thread_local volatile sig_atomic_t guarding = 0;
thread_local const char* volatile mapping_begin = nullptr;
thread_local const char* volatile mapping_end = nullptr;

// What SIGBUS did before the guard (the default, or the run's ending handler).
struct sigaction before_guard;

// A SIGBUS inside the thread's guarded mapping means the file shrank under it or a page of it
// failed to read in: back to count_mapped. Any other SIGBUS gets the action before the guard, as if
// this handler were not there: returning re-runs a faulting access with it in place, and a SIGBUS
// sent by a process (no fault to re-run) is raised again.
extern "C" void on_bus_error(int sig, siginfo_t* info, void*) {
    const char* at = static_cast<const char*>(info->si_addr);
    if (info->si_code > 0 && guarding != 0 && at >= mapping_begin && at < mapping_end) {
        guarding = 0;
        siglongjmp(fault_jump, 1);
    }
    ::sigaction(SIGBUS, &before_guard, nullptr);
    if (info->si_code <= 0) ::raise(sig);
}

// The handler, installed once for the run: every thread's guard shares it.
void install_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction guard {};
        guard.sa_sigaction = on_bus_error;
        guard.sa_flags = SA_SIGINFO;
        sigemptyset(&guard.sa_mask);
        ::sigaction(SIGBUS, &guard, &before_guard);
    });
}

}  // namespace

mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel kernel,
                    std::size_t& newlines, long& faults, ReadInSteps steps) {
    struct rusage before {};
    ::getrusage(RUSAGE_THREAD, &before);
    int fd = static_cast<int>(file);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (mapping == MAP_FAILED) return mapped::unavailable;
    // Read the pages in first. MAP_POPULATE would wait forever on pages that fail to read (the
    // process in uninterruptible sleep); MADV_POPULATE_READ fails on them at once (EFAULT, EIO).
    // A kernel without it (before Linux 5.14, EINVAL) faults the pages in as they are counted,
    // where a page that fails to read raises SIGBUS, which the guard below catches.
    // In steps of populate_step, so that a signal's handler runs between two of them.
    for (std::size_t at = 0; at < size; at += populate_step) {
        const std::size_t step = std::min(populate_step, size - at);
        if (::madvise(static_cast<char*>(mapping) + at, step, MADV_POPULATE_READ) == 0) {
            if (steps.go_on != nullptr && !steps.go_on(steps.context, at + step)) {
                ::munmap(mapping, size);
                return mapped::given_up;
            }
            continue;
        }
        if (errno == EINVAL) break;  // no such advice: the pages fault in as they are counted
        ::munmap(mapping, size);
        return mapped::unreadable;
    }
    install_guard();
    // SIGBUS blocked (a mask inherited from the parent) would end the process at the fault: it
    // is let through while the mapping is counted.
    sigset_t bus;
    sigset_t mask;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, &mask);
    const char* begin = static_cast<const char*>(mapping);
    mapping_begin = begin;
    mapping_end = begin + size;

    volatile mapped result = mapped::faulted;
    if (sigsetjmp(fault_jump, 1) == 0) {
        guarding = 1;
        std::size_t n = kernel(begin, size);
        guarding = 0;
        newlines = n;
        result = mapped::counted;
    }
    mapping_begin = nullptr;
    mapping_end = nullptr;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::munmap(mapping, size);
    struct rusage after {};
    ::getrusage(RUSAGE_THREAD, &after);
    faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
    return result;
}

}  // namespace platform
