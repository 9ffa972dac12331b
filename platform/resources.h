// What the run may use beside memory: the processors it may run on, the descriptors it may open;
// and the threads it starts, with a stack of its own choosing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace platform {

// The processors this process may run on (its affinity), at least 1.
unsigned usable_processors();

// How many more files the process may open at once before the system refuses it for want of
// descriptors (RLIMIT_NOFILE less those open); a large number where there is no such limit.
int free_descriptors();

// True where threads still asleep when the program ends are ended with the process, at once and
// safely (Linux: exit_group); false where the runtime's exit may trip over them (MinGW under
// Wine crashed so), so they are joined first.
extern const bool threads_end_with_the_process;

// The stack each thread the program starts is given, whatever the process's stack limit says (on
// Linux glibc takes RLIMIT_STACK as a new thread's stack size: 48 KiB under `ulimit -s 48`, 32 MiB
// unlimited). The workers read into buffers on the heap: their deepest use, measured 2027-01-05
// over the read-ahead, hostile and dialogue suites (release, each stack filled with a pattern
// beforehand), was 22.5 KiB, 16 KiB of it the memory limit's look-up; the rest under 9.5 KiB.
// Eleven times that, for the sanitizers' larger frames; only the pages touched cost memory.
inline constexpr std::size_t thread_stack_bytes = 256 * 1024;

// A thread started with a stack of thread_stack_bytes (or `stack_bytes`), joined when it goes
// (as std::jthread).
class Thread {
  public:
    Thread() = default;
    // Runs `run` on a new thread. Throws std::system_error where the system refuses a thread,
    // std::bad_alloc where there is no memory for one.
    explicit Thread(std::function<void()> run, std::size_t stack_bytes = thread_stack_bytes);
    Thread(Thread&& other) noexcept
        : handle_(std::exchange(other.handle_, 0)),
          started_(std::exchange(other.started_, false)) {}
    Thread& operator=(Thread&& other) noexcept {
        if (this != &other) {
            join();
            handle_ = std::exchange(other.handle_, 0);
            started_ = std::exchange(other.started_, false);
        }
        return *this;
    }
    ~Thread() { join(); }
    bool joinable() const { return started_; }
    // Waits for the thread to end.
    void join();

  private:
    std::uintptr_t handle_ = 0;  // the system's handle of the thread, while started_
    bool started_ = false;
};

// The stack the program's body is given at least. Its deepest use, measured 2027-01-05, is at a
// terminal, in the line editor's start (libedit's el_init, then setupterm): a run there dies of
// SIGSEGV under a stack limit of 108 KiB (`ulimit -s 108`) and runs under 112 KiB. Nine times
// that; only the pages touched cost memory, and where the limit is larger nothing changes.
inline constexpr std::size_t program_stack_bytes = 1024 * 1024;

// Runs `body`, the program, and returns its status: on the calling thread, the first, where the
// system lets its stack grow to program_stack_bytes (on Windows always: the program's own header
// sets it); else on a Thread with a stack of that size, which every signal sent to the process
// reaches, joined. Where no thread can start, on the calling thread all the same.
int run_on_program_stack(const std::function<int()>& body);

// While one lives, the threads this thread starts take no signal sent to the process (those that
// end the run, a stop, a resumption, a resize): they go to the threads that draw the status line
// and read the terminal, whose handlers put both right. A thread's own faults (SIGSEGV, SIGBUS...)
// stay its own. Nothing to do on Windows.
class SignalsLeftToThisThread {
  public:
    SignalsLeftToThisThread();
    ~SignalsLeftToThisThread();
    SignalsLeftToThisThread(const SignalsLeftToThisThread&) = delete;
    SignalsLeftToThisThread& operator=(const SignalsLeftToThisThread&) = delete;

  private:
    unsigned char saved_[128];  // this thread's signal mask before
};

}  // namespace platform
