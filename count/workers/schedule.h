// Who counts what next, among the workers and the caller: the jobs of a listing, and the windows of
// the files shared among them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/file_counter.h"
#include "count/read_plan.h"
#include "count/read_policy.h"
#include "count/workers/ordered_ring.h"
#include "count/workers/window_plan.h"
#include "platform/descriptor_tables.h"
#include "platform/file_input.h"

namespace count {

// How far a job's count has got, for the caller's progress watcher: written by whoever counts it
// (its claim's holder, or the threads counting its windows), read by the caller.
struct JobProgress {
    std::atomic<std::int64_t> bytes{0};  // counted so far
    std::atomic<std::int64_t> size{0};   // at the open; 0 until it is opened
};

// One entry of a listing, from the time the caller hands it over until it takes its result.
struct Job {
    std::string path;                 // as reported
    platform::native_path open_path;  // to open it by
    FileCount result;
    std::size_t charged = 0;  // bytes of the path budget it holds: its strings' capacity
    JobProgress progress;
};

// The schedule of one listing's work. Jobs go through an OrderedRing; a big file's job is handed
// over to a shared file, whose WindowPlan says which window is counted next. What a thread takes:
//
//   a worker  a window of the earliest shared file that has one waiting, or its rest; else, while
//             files are opened ahead, the earliest big file parked for want of a shared file's
//             place when one is free, then a claim of a share of the queued jobs
//   the caller, waiting for the head: the head itself when it is queued (or parked, and a place
//             is free); else a window of the earliest shared file, or the rest of the head's own:
//             never another job, so whatever it takes ends within a window's time of the head
//             being ready, or is the head
//
// At most `max_shared` files are shared at once (each holds a descriptor); a big file that finds
// them all taken is parked, closed, until a place is free, so no big file is read by one thread
// alone.
//
// No I/O and no threads: the pool makes every call under its one lock, and tests drive it alone.
// Everything it holds is allocated at its construction: no call allocates.
class Schedule {
  public:
    using Ring = OrderedRing<Job>;
    using Claim = Ring::Claim;
    // A worker's claim takes a share of the queued jobs, between 1 and this many: many at once
    // while many wait (the lock is taken less often), few near the end (the work stays spread).
    static constexpr unsigned max_claim = 32;

    struct Task {
        enum class Kind { none, jobs, window, rest };
        Kind kind = Kind::none;
        Claim claim;                      // jobs: the ones it owns
        unsigned shared_file = 0;         // window, rest: which shared file,
        std::uint64_t job = 0;            // its job,
        JobProgress* progress = nullptr;  // that job's progress,
        platform::file_id file{};         // its first handle,
        platform::descriptor_table home = platform::common_table;  // in this table,
        WindowPlan::Window window;  // and which window (rest: from `begin` to the end),
        ReadPlan reading;           // read so
        explicit operator bool() const { return kind != Kind::none; }
    };

    explicit Schedule(unsigned depth, unsigned max_shared = SharingPolicy::max_shared);
    // Ends with the schedule what its shared files still own.
    ~Schedule();
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    Ring& jobs() { return jobs_; }
    const Ring& jobs() const { return jobs_; }

    Task for_worker();
    Task for_caller();
    // How many tasks could be handed out now, at most: jobs not yet claimed, windows and rests.
    std::size_t waiting() const;

    // The holder of `claim`: `job`, open as `file` of descriptor table `home` with `size` bytes
    // at the open, is counted from now on in shared windows of `window` bytes; the shared file
    // holds `file` until it ends.
    // Parked instead when every place is taken: the job is the ring's again, and the claimer closes
    // `file`. Stopped once the listing has stopped: the job, and the file, stay the claim's.
    enum class Sharing { shared, parked, stopped };
    // Its windows are read as `reading` says.
    Sharing share(Claim& claim, std::uint64_t job, std::int64_t size, std::int64_t window,
                  platform::file_id file, platform::descriptor_table home = platform::common_table,
                  const ReadPlan& reading = {});
    // The holder of `claim`: the open of `job` ran short of descriptors or memory. It is left to
    // the caller in its turn, and from now on no file of the listing is opened ahead.
    void ran_short(Claim& claim, std::uint64_t job);
    bool short_of_files() const { return short_of_files_; }

    // The window or rest of `task` was counted as `count`; or its open ran short of descriptors or
    // memory (window_ran_short). True when its shared file is finished: the reporter then ends it.
    bool window_done(const Task& task, const SpanCount& count);
    bool window_ran_short(const Task& task);

    // Ends the finished shared file `shared`: its job is done with its count, or left to the caller
    // in turn when a window ran short of descriptors or memory. Returns the file, for the caller to
    // close in the descriptor table home(shared) says.
    platform::file_id end_shared(unsigned shared);
    platform::descriptor_table home(unsigned shared) const { return shared_[shared].home; }

    // The plan of a shared file.
    const WindowPlan& plan(unsigned shared) const { return shared_[shared].plan; }
    // Shared files not yet ended (each holds its first handle).
    std::size_t shared_files() const { return active_.size(); }

    // The listing ends: no more tasks. Then, while it returns true, one shared file that is
    // finished and that no one else will end, ended: `file`, of table `home`, for the caller to
    // close.
    void stop();
    bool end_idle(platform::file_id& file, platform::descriptor_table& home);
    bool stopped() const { return stopped_; }

    // A new listing, once every task has been reported and every shared file ended; its first job
    // is `first` (the entries before it were counted in turn, without the ring).
    void reset(std::uint64_t first = 0);

  private:
    struct Shared {
        Claim owner;  // of its job
        std::uint64_t job = 0;
        WindowPlan plan;
        platform::file_id file{};
        platform::descriptor_table home = platform::common_table;
        ReadPlan reading;
    };
    // A window or the rest of shared file `index`, if one is waiting.
    Task shared_task(unsigned index);
    // A place for one more shared file is free, and a parked file waits for it.
    bool parked_may_go() const { return jobs_.parked() > 0 && active_.size() < max_shared_; }

    Ring jobs_;
    unsigned max_shared_;
    std::vector<Shared> shared_;    // max_shared_ of them
    std::vector<unsigned> free_;    // of shared_
    std::vector<unsigned> active_;  // of shared_, in the order of their jobs; as many as shared_
    bool short_of_files_ = false;
    bool stopped_ = false;
};

}  // namespace count
