// What the run may use on POSIX: the affinity mask, RLIMIT_NOFILE less the descriptors open, and
// the signal masks of new threads.
#include "platform/resources.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

int free_descriptors() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    // Only the first few thousand are looked at: past them the limit leaves room enough.
    const int scanned = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096));
    int open = 0;
    for (int fd = 0; fd < scanned; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    rlim_t left = limit.rlim_cur - static_cast<rlim_t>(open);
    return left > static_cast<rlim_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
}

static_assert(sizeof(sigset_t) <= 128, "a signal mask fits SignalsLeftToThisThread");

SignalsLeftToThisThread::SignalsLeftToThisThread() {
    // Every signal but those a thread's own fault raises, which it must take itself.
    sigset_t others;
    sigfillset(&others);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&others, sig);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &others, &before);
    std::memcpy(saved_, &before, sizeof before);
}

SignalsLeftToThisThread::~SignalsLeftToThisThread() {
    sigset_t before;
    std::memcpy(&before, saved_, sizeof before);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
