// Descriptor tables of the threads' own on Linux: unshare, and the copies of the process's closed.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/resources.h"

namespace platform {

bool own_descriptor_table() {
    if (::unshare(CLONE_FILES) != 0) return false;
    // The copies of the process's descriptors (the directory being listed, among them) would
    // keep their files open as long as the thread lives.
    if (::close_range(3, ~0U, 0) != 0) {
        struct rlimit limit {};
        rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < std::min<rlim_t>(last, 65536); ++fd) ::close(static_cast<int>(fd));
    }
    return true;
}

}  // namespace platform
