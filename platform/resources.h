// What the run may use beside memory: the processors it may run on, the descriptors it may open.
#pragma once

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
