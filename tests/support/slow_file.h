// A file that takes minutes to count, for tests that need a count in progress (POSIX only).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// Makes `path` a sparse file of 1 TiB with a byte at the start of every 64 MiB: holes are passed
// over, but no window starts in one, so reading it takes long. False where the file system cannot
// hold it.
inline bool make_slow_file(const std::string& path) {
    constexpr off_t size = off_t{1} << 40;
    if (::truncate(path.c_str(), size) != 0) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0;
    for (off_t at = 0; written && at < size; at += off_t{64} << 20) {
        written = ::pwrite(fd, "x", 1, at) == 1;
    }
    if (fd >= 0) ::close(fd);
    return written;
}

}  // namespace testing_support
