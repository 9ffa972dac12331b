// Counting through mmap windows on POSIX, with SIGBUS caught while a window is counted.
#include "platform/mapped_count.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace platform {

const bool maps_files = true;

namespace {

// Each thread's guarded window, and where its count jumps back to when the window faults. A
// SIGBUS of a mapped page is delivered to the thread that touched it.
thread_local sigjmp_buf fault_jump;
thread_local volatile sig_atomic_t guarding = 0;
thread_local const char* volatile window_begin = nullptr;
thread_local const char* volatile window_end = nullptr;

// What SIGBUS did before the guard (the default, or the run's ending handler).
struct sigaction before_guard;

// A SIGBUS inside the thread's guarded window means the file shrank under it or a page of it failed
// to read in: back to count_mapped. Any other SIGBUS gets the action before the guard, as if this
// handler were not there: returning re-runs a faulting access with it in place, and a SIGBUS sent
// by a process (no fault to re-run) is raised again.
extern "C" void on_bus_error(int sig, siginfo_t* info, void*) {
    const char* at = static_cast<const char*>(info->si_addr);
    if (info->si_code > 0 && guarding != 0 && at >= window_begin && at < window_end) {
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
                    std::size_t& newlines, long& faults) {
    struct rusage before {};
    ::getrusage(RUSAGE_THREAD, &before);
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
    install_guard();
    // SIGBUS blocked (a mask inherited from the parent) would end the process at the fault: it
    // is let through while the window is counted.
    sigset_t bus;
    sigset_t mask;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, &mask);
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
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::munmap(window, size);
    struct rusage after {};
    ::getrusage(RUSAGE_THREAD, &after);
    faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
    return result;
}

namespace {

// Up to `most` bytes of the file at `path` (a small file of /proc or /sys, which gives all it holds
// in one read where it fits) into `into`; nothing where it does not open. Allocates nothing: a
// worker may ask.
std::string_view read_small(const char* path, char* into, std::size_t most) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = 0;
    do {
        n = ::read(fd, into, most);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return {into, n > 0 ? static_cast<std::size_t>(n) : 0};
}

// The number at the start of `text` (a limit file's: digits, or "max"); -1 for anything else.
std::int64_t limit_in(std::string_view text) {
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end != text.data() ? value : -1;
}

// True when `list`, names separated by commas, holds `name`.
bool lists(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (list.substr(0, comma) == name) return true;
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

// A path made of parts in a buffer of its own; a path too long for it is empty.
class PathBuffer {
  public:
    const char* of(std::initializer_list<std::string_view> parts) {
        std::size_t at = 0;
        for (std::string_view part : parts) {
            if (part.size() >= sizeof text_ - at) return "";
            part.copy(text_ + at, part.size());
            at += part.size();
        }
        text_[at] = '\0';
        return text_;
    }

  private:
    char text_[4096];
};

// cgroup_memory_limit's, with nothing allocated.
std::int64_t least_limit(std::string_view membership, std::string_view root) {
    std::int64_t least = -1;
    PathBuffer path;
    auto take = [&](std::initializer_list<std::string_view> parts) {
        char text[64];
        const std::int64_t limit = limit_in(read_small(path.of(parts), text, sizeof text));
        if (limit >= 0 && (least < 0 || limit < least)) least = limit;
    };
    // Each line: hierarchy id, controllers, the group's path ("0::/path" is the v2 one).
    while (!membership.empty()) {
        const std::size_t newline = std::min(membership.find('\n'), membership.size());
        const std::string_view line = membership.substr(0, newline);
        membership.remove_prefix(std::min(newline + 1, membership.size()));
        const std::size_t first = line.find(':');
        const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
        if (second == line.npos || line.size() <= second + 1 || line[second + 1] != '/') continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = line.substr(0, first) == "0" && controllers.empty();
        if (!v2 && !lists(controllers, "memory")) continue;
        std::string_view group = line.substr(second + 1);
        // The group and every group above it, whose limits hold for it too.
        for (;;) {
            const std::string_view below = group == "/" ? "" : group;
            if (v2) {
                for (std::string_view base : {"", "/unified"}) {
                    take({root, base, below, "/memory.max"});
                    take({root, base, below, "/memory.high"});
                }
            } else {
                take({root, "/memory", below, "/memory.limit_in_bytes"});
            }
            if (group == "/") break;
            group = group.substr(0, std::max<std::size_t>(group.rfind('/'), 1));
        }
    }
    return least;
}

std::int64_t memory_now() {
    char membership[4096];
    std::int64_t least = least_limit(read_small("/proc/self/cgroup", membership, sizeof membership),
                                     "/sys/fs/cgroup");
    char text[8192];
    const std::string_view info = read_small("/proc/meminfo", text, sizeof text);
    const std::size_t at = info.find("MemAvailable:");
    if (at != std::string::npos) {
        std::string_view rest = info.substr(at + std::strlen("MemAvailable:"));
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const std::int64_t kib = limit_in(rest);
        if (kib >= 0 && (least < 0 || kib * 1024 < least)) least = kib * 1024;
    }
    return least;
}

}  // namespace

std::int64_t cgroup_memory_limit(std::string_view membership, const std::string& root) {
    return least_limit(membership, root);
}

std::int64_t memory_for_mapping() {
    // Asked again at most once a second: a few small files of /proc and /sys each time. Threads
    // that ask at once may each read them; any answer of the last second will do.
    static std::atomic<std::int64_t> memory{-1};
    static std::atomic<std::int64_t> asked_at{-1};  // steady clock, nanoseconds
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t at = asked_at.load(std::memory_order_acquire);
    if (at < 0 || now - at >= 1'000'000'000) {
        memory.store(memory_now(), std::memory_order_relaxed);
        asked_at.store(now, std::memory_order_release);
    }
    return memory.load(std::memory_order_relaxed);
}

}  // namespace platform
