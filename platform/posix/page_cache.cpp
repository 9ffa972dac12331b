// The page cache on Linux: cachestat(2) for what it holds of a file, POSIX_FADV_DONTNEED to drop.
#include "platform/page_cache.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// cachestat(2), Linux 6.5, whose number is the same on every architecture but Alpha; the C
// library's headers may predate it.
#ifdef SYS_cachestat
constexpr long cachestat_call = SYS_cachestat;
#else
constexpr long cachestat_call = 451;
#endif
struct cachestat_range {
    std::uint64_t off;
    std::uint64_t len;
};
struct cachestat {
    std::uint64_t nr_cache;
    std::uint64_t nr_dirty;
    std::uint64_t nr_writeback;
    std::uint64_t nr_evicted;
    std::uint64_t nr_recently_evicted;
};

}  // namespace

std::int64_t cached_bytes(file_id file, std::int64_t begin, std::int64_t end) {
    if (end <= begin) return 0;
    cachestat_range range{static_cast<std::uint64_t>(begin),
                          static_cast<std::uint64_t>(end - begin)};
    cachestat stat{};
    // ENOSYS before Linux 6.5 (EPERM under a filter that does not know it); EBADF, EOPNOTSUPP
    // for a file the call does not serve.
    if (::syscall(cachestat_call, static_cast<int>(file), &range, &stat, 0U) != 0) return -1;
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    return static_cast<std::int64_t>(stat.nr_cache) * page;
}

void drop_cached(file_id file, std::int64_t begin, std::int64_t end) {
    if (end <= begin) return;
    ::posix_fadvise(static_cast<int>(file), static_cast<off_t>(begin),
                    static_cast<off_t>(end - begin), POSIX_FADV_DONTNEED);
}

}  // namespace platform
