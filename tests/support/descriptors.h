// Test helper (POSIX): the descriptors open in every table of the process's threads.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace testing_support {

// False for a way in to a table's descriptors (/proc/PID/fd, or a worker's /proc/PID/task/TID/fd
// in its own table, which the file opens keep), true for every other descriptor `entry` of a
// /proc fd directory.
inline bool counts_as_open(const std::filesystem::path& entry) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry, error).string();
    return !(target.starts_with("/proc/") && target.ends_with("/fd"));
}

// The entries of /proc/self/task/*/fd that count as open, summed: a worker with a table of its
// own counts its files there, and threads that share a table count it once each (as many before
// as after, while they live). Taken once the workers have their tables (wait_for_own_tables): a
// worker still starting shows the shared table.
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", error)) {
            n += counts_as_open(fd.path());
        }
    }
    return n;
}

// The threads of the process with a descriptor table other than this thread's: those where a
// descriptor opened here just now does not show. A new one each time, so that a thread that took
// its table while an earlier one was open is counted all the same.
inline std::size_t threads_with_other_tables() {
    const int probe = ::memfd_create("descriptor-probe", MFD_CLOEXEC);
    if (probe < 0) return 0;
    struct stat mine {};
    std::size_t n = 0;
    if (::fstat(probe, &mine) == 0) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            const std::string there = (task.path() / "fd" / std::to_string(probe)).string();
            struct stat seen {};
            n += ::stat(there.c_str(), &seen) != 0 || seen.st_ino != mine.st_ino ||
                 seen.st_dev != mine.st_dev;
        }
    }
    ::close(probe);
    return n;
}

// Waits until `threads` threads (the workers) have taken tables of their own, as each does first
// as it starts. A minute at most: a guard against a worker that never runs, not a measure of time.
inline bool wait_for_own_tables(std::size_t threads) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (threads_with_other_tables() < threads) {
        if (std::chrono::steady_clock::now() >= guard) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
