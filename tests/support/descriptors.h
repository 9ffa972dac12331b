// Test helper (POSIX): the descriptors open in every table of the process's threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace testing_support {

// The entries of /proc/self/task/*/fd, summed: a worker with a table of its own counts its files
// there, and threads that share a table count it once each (as many before as after, while they
// live).
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", error)) {
            n += !fd.path().empty();
        }
    }
    return n;
}

}  // namespace testing_support
