// Test helper (POSIX): the descriptors open in every table of the process's threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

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
// as after, while they live).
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

}  // namespace testing_support
