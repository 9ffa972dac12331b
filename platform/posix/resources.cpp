// What the run may use on POSIX: the affinity mask, RLIMIT_NOFILE less the descriptors open, and
// the signal masks of new threads.
#include "platform/resources.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

const bool threads_end_with_the_process = true;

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

namespace {

// Descriptors looked at: past them the limit leaves room enough.
constexpr int probed_descriptors = 4096;

// How many of the descriptors below `end` (at most probed_descriptors, and at most the limit:
// poll refuses more) are open: one poll over them all, where every closed one reads POLLNVAL; one
// fcntl each where the poll fails.
int open_below(int end) {
    struct pollfd probes[probed_descriptors];
    for (int fd = 0; fd < end; ++fd) probes[fd] = {fd, 0, 0};
    int polled;
    do {
        polled = ::poll(probes, static_cast<nfds_t>(end), 0);
    } while (polled < 0 && errno == EINTR);
    int open = 0;
    if (polled >= 0) {
        for (int fd = 0; fd < end; ++fd) {
            if ((probes[fd].revents & POLLNVAL) == 0) ++open;
        }
        return open;
    }
    for (int fd = 0; fd < end; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    return open;
}

}  // namespace

int free_descriptors() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    const int open =
        open_below(static_cast<int>(std::min<rlim_t>(limit.rlim_cur, probed_descriptors)));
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
