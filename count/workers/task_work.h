// What a thread does with a task of the workers' schedule: open, read and count, unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "count/progress.h"
#include "count/read_ahead.h"
#include "count/schedule_seam.h"
#include "count/span_count.h"
#include "count/workers/allocation_seam.h"
#include "count/workers/schedule.h"
#include "platform/descriptor_tables.h"
#include "platform/file_input.h"

namespace count {

// The most files a worker sets aside while their data is read in.
inline constexpr unsigned max_aside = 16;

// Each worker's read buffer, and the caller's.
using ReadBuffer = PageBuffer<ReadAhead::worker_block>;

// The pool's side of a task: what the work tells the schedule. Each call takes the pool's lock
// itself; the work holds none. (The jobs' owners are the ring's claims: this only hears of them.)
class PoolSide {
  public:
    // The jobs of `claim` whose bit is set in `done` (bit k for job first + k) are counted, their
    // results in their payloads; those set in `ran_short` found no descriptor or memory, and go
    // to the caller in turn.
    virtual void hand_over(Schedule::Claim& claim, std::uint64_t first, std::uint64_t done,
                           std::uint64_t ran_short) = 0;
    // Job `job` of `claim`, open as `file` with `size` bytes at its open, is to be counted in
    // shared windows, each read as `windows` says, which then hold `file` (Schedule::share: or
    // parked, or stopped).
    virtual Schedule::Sharing share(Schedule::Claim& claim, std::uint64_t job, std::int64_t size,
                                    platform::file_id file, const ReadPlan& windows) = 0;
    // The window or rest of `task` is counted as `count`; or its open `ran_short` of descriptors
    // or memory.
    virtual void window_done(const Schedule::Task& task, const SpanCount& count,
                             bool ran_short) = 0;
    // The job the caller waits for; none: ~0.
    virtual std::uint64_t awaited() const = 0;
    virtual void reached(ScheduleSeam::Point point, std::uint64_t job) = 0;

  protected:
    ~PoolSide() = default;
};

// A thread's duplicate of the first handle of a shared file that lives in another thread's
// descriptor table, kept from one of its windows to the next of the same file's (job `job` of the
// listing). Only its thread touches it; give_back closes it, which the thread does before it sleeps
// or leaves, so no table holds a file the listing is done with once every thread is idle.
struct Borrowed {
    bool held = false;
    std::uint64_t job = 0;
    platform::descriptor_table table = platform::common_table;
    platform::file_id file{};
    platform::file_id handle{};
};
void give_back(Borrowed& borrowed);

// How a task is counted, and on whose behalf.
struct TaskSetting {
    ReadBuffer* buffer = nullptr;
    std::stop_token stop;     // the listing's
    unsigned aside_most = 0;  // files whose data is not cached yet that may be set aside
    // On the caller's thread: the head's progress, which `watcher` is told after every block.
    const JobProgress* head = nullptr;
    Progress* watcher = nullptr;
    AllocationSite opening = AllocationSite::open_ahead;  // where its opens allocate
    Borrowed* borrowed = nullptr;                         // the thread's own
};

// Counts what `task` holds, the jobs of a claim or a window of a shared file, and reports it to
// `owner`; `jobs` is the ring the task's jobs belong to, whose payloads it reads and writes as
// their owner. Should memory run short (std::bad_alloc, from the system or the watcher), what
// it holds is reported first: what is counted as counted, every other job of the task, and a
// window's file, left to the caller in turn; its files closed; then the exception goes on.
void count_task(Schedule::Task& task, Schedule::Ring& jobs, const TaskSetting& setting,
                PoolSide& owner);

// Tells `watcher` how the count of a head with `progress` goes, once it has been opened.
void show_progress(Progress& watcher, const JobProgress& progress);

}  // namespace count
