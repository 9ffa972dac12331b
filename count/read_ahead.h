// Counting the files of a listing in its order while worker threads count the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/progress.h"
#include "count/read_policy.h"
#include "count/schedule_seam.h"
#include "platform/file_input.h"

namespace count {

// Gives the next path of the listing as reported, the path to open it by, and whether to count
// it (a path that is not counted is never opened); false at the end of the listing.
using PathSource =
    std::function<bool(std::string& path, platform::native_path& open_path, bool& wanted)>;

// Counts the files of a listing in the listing's order. A pool of worker threads, the same for the
// whole run once started, opens, reads and counts the files a bounded number of entries ahead of
// the one being taken, and counts the windows of a big file side by side; the caller takes the
// results in order,
// and while it waits counts the head itself or a window. With no workers (one processor,
// LINECOUNT_WORKERS=1, no thread could be started, too few descriptors) every file is counted in
// its turn by the caller, with the same results: the same counts and failures. The caller tells
// the FileCounter's Progress how the head's count goes, so the watcher is only ever called on the
// caller's thread, and only of the head, never under the pool's lock. How big files are shared is
// count/read_policy.h's. Memory short anywhere in the pool ends the listing with
// std::bad_alloc out of next (the pool stopped and joined once this is destroyed), or the run goes
// on in turn.
//
// The pool starts when the work first needs it (starts_the_pool): until then the caller counts
// each file in its turn, and a listing of one local file or a few small ones starts no thread.
// Once started it is kept for the run.
class ReadAhead {
  public:
    // Measured 2026-12-25 (bench/sweep.sh, AMD EPYC, shared): on 8 CPUs 7 workers were best for
    // the 1 GiB file and 100,000 small files; on 15, 100,000 files were best with 8 (0.56 x rg,
    // 0.70 with 9, 0.95 with 15) while the 1 GiB file gained 12 % more by 12. Measure again.
    static constexpr unsigned max_workers = 8;
    static constexpr unsigned depth = 1024;                   // entries ahead, at most
    static constexpr std::size_t path_bytes = 256 * 1024;     // bytes of paths ahead, at most
    static constexpr std::size_t worker_block = read_buffer;  // a worker's read, and the caller's
    static constexpr unsigned in_turn_first = count::in_turn_first;

    // The number of workers: LINECOUNT_WORKERS when set (a testing aid; 1 means none), else
    // workers_for the processors this process may use.
    static unsigned default_workers();
    // The workers for `processors` usable processors: one a processor less the dialogue's, at
    // least 2 and at most max_workers; none on a single processor.
    static unsigned workers_for(unsigned processors);

    // Counts in turn with `files`; `workers` threads are started when the work first needs them
    // (fewer if the system refuses some or the descriptors leave no room; 0 or 1: none). `seam`
    // (not owned; null in the program) is told of the points of the schedule a test may hold.
    explicit ReadAhead(FileCounter& files, unsigned workers = default_workers(),
                       ScheduleSeam* seam = nullptr);
    // Ends the listing in progress, stops every worker and joins it; or, once
    // leave_workers_to_the_end has been called, leaves its idle workers asleep, holding no file,
    // for the process's end.
    ~ReadAhead();
    // For the program, once: the pool of the first ReadAhead destroyed after this call is kept,
    // its workers asleep, until the process ends, which ends them all at once; joining them one
    // by one, their stacks and buffers given back while the others run, took longer than the
    // rest of a listing of 1,000 small files (measured 2026-12-26: 1.3 ms of 9). Only where the
    // system ends such threads safely (platform::threads_end_with_the_process); tests never call
    // it: every ReadAhead of theirs joins its workers.
    static void leave_workers_to_the_end();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Begins a listing; the previous one, if any, must have been ended by finish.
    void start(PathSource source);

    // The next path of the listing, in its order, and what counting it gave (not counted when it
    // was not wanted). False at the end of the listing.
    bool next(std::string& path, FileCount& count);

    // Ends the listing early or at its end: nothing more is opened or read, the files being read
    // are given up at their next block, and every file the workers hold is closed before it
    // returns.
    void finish();

    // Worker threads running, the pool started now if it has not been yet (0: every file is
    // counted in its turn).
    unsigned workers();
    // True once a worker thread has started (for tests: nothing is started by asking).
    bool started() const { return pool_ != nullptr; }

    // `before_wait` (empty: nothing) is called on the caller's thread, outside every lock, each
    // time next is about to count the head or wait for it because its result is not ready yet:
    // the caller's output can be flushed there, and only there, without hiding a line for long.
    void set_before_wait(std::function<void()> before_wait) {
        before_wait_ = std::move(before_wait);
    }

  private:
    class Pool;
    // Builds and starts the pool, once a run; false when there is none (no workers wanted, or
    // none could start).
    bool set_up();
    // The lazy start, decided here alone: true where the pool starts at the wanted entry just
    // read, `opened` (null: not opened), which it then counts with all that follow. At the wanted
    // entry after the first in_turn_first of a listing (`many`); at a file a worker would share;
    // at a file not on a local file system, each of whose reads may wait on a server, so that
    // several are read at once.
    static bool starts_the_pool(bool many, const platform::opened_file* opened);
    // Counts the wanted entry just read in its turn, unless it is the one that starts the pool:
    // false then, and the entry is held for fill to hand over first.
    bool count_in_turn(std::string& path, FileCount& count);
    // Hands the next entries of the listing to the workers, a batch at a time, while there is room.
    void fill();
    // Takes the head, done, and the jobs done after it, under the pool's lock.
    void take_locked(std::string& path, FileCount& count);
    // Waits until the head is done, helping meanwhile; called with `lock` (the pool's) held.
    void wait_for_head_locked(std::unique_lock<std::mutex>& lock);

    FileCounter& files_;
    ScheduleSeam* seam_;
    unsigned wanted_workers_;
    std::unique_ptr<Pool> pool_;  // null until the first listing, or when there are no workers
    bool set_up_ = false;
    PathSource source_;
    bool source_ended_ = true;
    std::size_t bytes_ = 0;  // charged by the jobs handed over and not yet taken
    // Results taken from the ring at once: ready_count_ of them, handed out one a call from
    // ready_at_ on.
    std::vector<std::pair<std::string, FileCount>> ready_ =
        std::vector<std::pair<std::string, FileCount>>(64);
    std::size_t ready_count_ = 0;
    std::size_t ready_at_ = 0;
    platform::native_path open_path_;  // the in-turn path's
    std::uint64_t listed_ = 0;         // entries of this listing read in turn
    unsigned in_turn_ = 0;             // wanted entries of this listing counted in turn
    // The entry read in turn that started the pool: the first that fill hands over.
    bool held_ = false;
    std::string held_path_;  // its open path is open_path_
    std::function<void()> before_wait_;
};

}  // namespace count
