// What the run may use on POSIX: the affinity mask, RLIMIT_NOFILE less the descriptors open, the
// signal masks of new threads, and threads with a stack of the program's size.
#include "platform/resources.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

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
// Descriptors looked at in one poll: 1 KiB of the stack, which may be small (`ulimit -s 48`).
constexpr int probed_at_once = 128;

// How many of the descriptors in [from, from + count) are open: one poll over them all, where
// every closed one reads POLLNVAL; one fcntl each where the poll fails.
int open_among(int from, int count) {
    struct pollfd probes[probed_at_once];
    for (int k = 0; k < count; ++k) probes[k] = {from + k, 0, 0};
    int polled;
    do {
        polled = ::poll(probes, static_cast<nfds_t>(count), 0);
    } while (polled < 0 && errno == EINTR);
    int open = 0;
    for (int k = 0; k < count; ++k) {
        if (polled >= 0 ? (probes[k].revents & POLLNVAL) == 0 : ::fcntl(from + k, F_GETFD) != -1) {
            ++open;
        }
    }
    return open;
}

// How many of the descriptors below `end` (at most probed_descriptors, and at most the limit:
// poll refuses more) are open, probed_at_once at a time.
int open_below(int end) {
    int open = 0;
    for (int from = 0; from < end; from += probed_at_once) {
        open += open_among(from, std::min(probed_at_once, end - from));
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

namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread's handle fits Thread");

void* run_thread(void* run) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(run));
    (*owned)();
    return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> run, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(run));
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
        pthread_t thread{};
        if (error == 0) error = ::pthread_create(&thread, &attributes, run_thread, owned.get());
        ::pthread_attr_destroy(&attributes);
        if (error == 0) {
            owned.release();  // the thread's now
            std::memcpy(&handle_, &thread, sizeof thread);
            started_ = true;
            return;
        }
    }
    throw std::system_error(error, std::generic_category(), "a thread");
}

void Thread::join() {
    if (!started_) return;
    pthread_t thread{};
    std::memcpy(&thread, &handle_, sizeof thread);
    ::pthread_join(thread, nullptr);
    started_ = false;
}

int run_on_program_stack(const std::function<int()>& body) {
    struct rlimit stack {};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY ||
        stack.rlim_cur >= program_stack_bytes) {
        return body();
    }
    // Every signal blocked here while the body's thread runs: those sent to the process go to it,
    // which starts with this thread's mask as it was.
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    int status = 0;
    bool ran = false;
    try {
        Thread program(
            [&] {
                ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
                ran = true;
                status = body();
            },
            program_stack_bytes);
        program.join();
    } catch (const std::exception&) {
        // No thread, or no memory for one: the first thread's stack it is.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ran ? status : body();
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
