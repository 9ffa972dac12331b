// Named points of the counting workers' schedule, where a test may watch a thread or hold it.
#pragma once

#include <cstdint>

namespace count {

// The pool calls reached() at each point, unlocked, on the thread that got there; `job` is the
// job's number in its listing (the listing's first entry is 0). The run goes on when it returns,
// so a test that holds a thread there forces the interleaving it wants. Production code has none.
class ScheduleSeam {
  public:
    enum class Point {
        opening,    // a thread is about to open job `job`
        shared,     // job `job` has been handed over as a shared file, counted in windows
        parked,     // job `job`, a big file, waits closed for a shared file's place
        set_aside,  // a worker sets job `job` aside, open, while its data is read in, and goes on
        reporting,  // a worker is about to hand over results of the jobs of a claim whose first job
                    // was `job` (called also when none is left: all of them shared)
        reported,   // ... and has handed them over
        rest,       // a thread is about to read what shared file `job` grew by past its size
        waiting,    // the caller is about to wait for job `job`, the head of the listing
        in_turn,    // the caller is about to count job `job` in its turn (descriptors ran short)
        taken,      // the caller has taken job `job`
        filled,     // the caller has handed over the jobs before `job` (the tail)
        stopping,   // the caller has told every thread to stop, and is about to wait for them
                    // (`job`: the head of the listing)
    };
    virtual ~ScheduleSeam() = default;
    virtual void reached(Point point, std::uint64_t job) = 0;
    // Asked once, as the pool starts: whether its workers may take descriptor tables of their own
    // where the system lets them (false: they share the process's, as where it does not).
    virtual bool own_descriptor_tables() const { return true; }
};

}  // namespace count
