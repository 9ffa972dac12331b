// The pool of worker threads: the workers' serve loop and wake-ups, the caller's wait, the stop,
// and the one lock around every call into the schedule.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "count/cache_sparing.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "count/workers/allocation_seam.h"
#include "count/workers/ownership_check.h"
#include "count/workers/schedule.h"
#include "count/workers/task_work.h"
#include "platform/descriptor_tables.h"
#include "platform/resources.h"

namespace count {

using Point = ScheduleSeam::Point;
using Task = Schedule::Task;
using Ring = Schedule::Ring;
constexpr std::uint64_t nobody = ~std::uint64_t{0};

// The lock rule: `mutex_` guards the schedule and every member declared after it; a function whose
// name ends in _locked is called with it held, every other one without. Unlocked, a thread
// touches only the payload of the jobs it owns (the ring says who) and the atomics. The lock
// order: `mutex_` first. Under it, as a shared file's first handle is closed (close_shared_file),
// two other locks are taken, one after the other and never one inside the other: the shared files'
// sparing table's (count/cache_sparing.cpp), then the Windows readers' table's (close_file in
// platform/windows/file_input.cpp). Both are also taken without `mutex_`, and no lock is taken
// while either is held.
class ReadAhead::Pool final : public PoolSide {
  public:
    // `aside_most`: the files whose data is not cached yet that a worker may set aside at once;
    // `max_shared`: the files shared at once.
    // `workers`: the most that start_workers will start.
    // `own_tables`: each worker takes a descriptor table of its own where the system lets it.
    Pool(ScheduleSeam* seam, unsigned aside_most, unsigned max_shared, unsigned workers,
         bool own_tables)
        : seam_(seam),
          aside_most_(std::min(aside_most, max_aside)),
          own_tables_(own_tables && platform::own_tables_possible()),
          unclosed_most_(max_shared + Schedule::max_claim * (workers + 1)),
          caller_buffer_(new_caller_buffer()),
          schedule_(depth, max_shared) {
        allocation_seam::pass(AllocationSite::pool);
        // Reserved: start_workers never moves a worker other threads may look up.
        workers_.reserve(workers);
        idle_.reserve(workers);
        common_unclosed_.reserve(unclosed_most_);
    }
    // Tells every worker to return; each is joined as its thread goes. (No stop callback wakes
    // them: the wait for a callback to end, in MinGW's runtime, can miss its wake-up.)
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
        }
        for (auto& worker : workers_) worker->wake.notify_one();
        // Every thread ended before any memory goes back: unmapping a stack or a buffer while
        // other threads of the process run interrupts each of their processors.
        for (auto& worker : workers_) {
            if (worker->thread.joinable()) worker->thread.join();
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts up to as many workers as the constructor was told, fewer where the system refuses a
    // thread or its buffer.
    void start_workers() {
        const platform::SignalsLeftToThisThread quiet;  // the workers' masks start so
        while (workers_.size() < workers_.capacity()) {
            try {
                allocation_seam::pass(AllocationSite::worker);
                auto worker = std::make_unique<Worker>();
                worker->unclosed.reserve(unclosed_most_);
                allocation_seam::pass(AllocationSite::worker_buffer);
                worker->buffer.reset(new (std::nothrow) ReadBuffer);
                if (!worker->buffer) return;
                worker->id = static_cast<unsigned>(workers_.size());
                Worker& me = *worker;
                {
                    // Within the reserve: no allocation, and no other thread sees it move.
                    std::lock_guard<std::mutex> lock(mutex_);
                    workers_.push_back(std::move(worker));
                }
                allocation_seam::pass(AllocationSite::worker_thread);
                me.thread = platform::Thread([this, &me] { serve(me); });
            } catch (const std::exception&) {
                // No thread, or no memory for one more: the run goes on with those that started.
                std::lock_guard<std::mutex> lock(mutex_);
                if (!workers_.empty() && !workers_.back()->thread.joinable()) workers_.pop_back();
                return;
            }
        }
    }
    unsigned running() const { return static_cast<unsigned>(workers_.size()); }

    // The caller counts `task` while it waits for `head`, telling `watcher` (null: nobody) how
    // the head goes.
    void help(Task& task, const Job& head, Progress* watcher) {
        TaskSetting setting{
            caller_buffer_.get(),         listing_stop_unlocked_, 0, &head.progress, watcher,
            AllocationSite::open_helping, &caller_borrowed_};
        count_task(task, schedule_.jobs(), setting, *this);
    }

    // PoolSide: what the work reports, each under the lock.
    void hand_over(Schedule::Claim& claim, std::uint64_t first, std::uint64_t done,
                   std::uint64_t ran_short) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Ring& ring = schedule_.jobs();
        for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
            const std::uint64_t bit = std::uint64_t{1} << (j - first);
            if ((done & bit) != 0) ring.complete(claim, j);
            if ((ran_short & bit) != 0) schedule_.ran_short(claim, j);
        }
        wake_caller_locked();
    }
    Schedule::Sharing share(Schedule::Claim& claim, std::uint64_t job, std::int64_t size,
                            platform::file_id file, const ReadPlan& windows) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Schedule::Sharing shared =
            schedule_.share(claim, job, size, SharingPolicy::window_bytes, file,
                            platform::this_thread_table(), windows);
        if (shared == Schedule::Sharing::shared) wake_workers_locked();
        wake_caller_locked();
        return shared;
    }
    void window_done(const Task& task, const SpanCount& count, bool ran_short) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool finished =
            ran_short ? schedule_.window_ran_short(task) : schedule_.window_done(task, count);
        if (finished) {
            const platform::descriptor_table home = schedule_.home(task.shared_file);
            close_first_locked(schedule_.end_shared(task.shared_file), home);
        }
        wake_workers_locked();
        wake_caller_locked();
    }
    std::uint64_t awaited() const override { return awaited_.load(std::memory_order_relaxed); }
    void reached(Point point, std::uint64_t job) override {
        if (seam_ != nullptr) seam_->reached(point, job);
    }

    ScheduleSeam* seam() const { return seam_; }

    // The caller's operations, each under the pool's lock where its name ends in _locked.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    // The listing's jobs: the caller fills the slots past the tail unlocked (they are its own);
    // every other call is made under the lock.
    Ring& jobs() { return schedule_.jobs(); }
    // As a listing starts: a stop of its own where the last listing's was requested, allocated
    // before the lock is taken.
    void new_listing() {
        if (!listing_.stop_requested()) return;
        allocation_seam::pass(AllocationSite::listing_stop);
        std::stop_source fresh;
        std::lock_guard<std::mutex> lock(mutex_);
        listing_.swap(fresh);
    }
    // The entries filled past the tail join the ring (`wanted`: whether each is counted), and an
    // idle worker is woken for them.
    void push(std::span<const bool> wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const bool w : wanted) schedule_.jobs().push(w);
        wake_workers_locked(1);
    }
    // The ring numbers the listing's entries from `first` on (Schedule::reset).
    void number_from_locked(std::uint64_t first) { schedule_.reset(first); }

    // Is about to wait for `head`, or has stopped waiting (nobody).
    void caller_waits_locked(std::uint64_t head) {
        awaited_.store(head, std::memory_order_relaxed);
        caller_waits_ = head != nobody;
    }
    // Before it helps: the listing's stop, for its task.
    void take_listing_stop_locked() { listing_stop_unlocked_ = listing_.get_token(); }
    void caller_closes_locked() { close_unclosed_locked(common_unclosed_); }
    void caller_gives_back() { give_back(caller_borrowed_); }
    // True where the caller counts `head` in its turn now: an open ahead ran short of descriptors
    // or memory, and no thread holds a file of the listing any longer (nor the caller a window's).
    bool head_in_turn_locked(std::uint64_t head) const {
        const Ring::State state = schedule_.jobs().state(head);
        const bool in_turn = state == Ring::State::in_turn ||
                             ((state == Ring::State::queued || state == Ring::State::parked) &&
                              schedule_.short_of_files());
        return in_turn && !holds_files_locked();
    }
    // What the caller may count while it waits for the head (Schedule::for_caller).
    Task for_caller_locked() { return schedule_.for_caller(); }
    // Waiting for the head with nothing to do: sleeps until a thread tells it of a change, or at
    // most `most`.
    void caller_sleeps_locked(std::unique_lock<std::mutex>& lock) {
        caller_told_ = false;
        caller_wake_.wait(lock, [this] { return caller_told_locked(); });
    }
    void caller_sleeps_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds most) {
        caller_told_ = false;
        caller_wake_.wait_for(lock, most, [this] { return caller_told_locked(); });
    }
    // As the listing ends: nothing more is handed out, the shared files no one else will end are
    // ended, and it waits until every task has been reported and every first handle closed.
    void stop_listing_locked(std::unique_lock<std::mutex>& lock) {
        listing_.request_stop();
        schedule_.stop();
        platform::file_id idle{};
        platform::descriptor_table home = platform::common_table;
        while (schedule_.end_idle(idle, home)) close_first_locked(idle, home);
        if (seam_ != nullptr) {
            const std::uint64_t head = schedule_.jobs().head();
            lock.unlock();
            reached(Point::stopping, head);
            lock.lock();
        }
        caller_waits_ = true;
        // The workers' tables too: every first handle a worker has still to close, closed.
        caller_wake_.wait(lock, [this] { return closed_all_locked(); });
        caller_waits_ = false;
    }

    // Counts a task as busy from its construction to its end, however that ends; made and ended
    // with `lock` (the pool's) held, which it takes again if it is not.
    class Busy {
      public:
        Busy(Pool& pool, std::unique_lock<std::mutex>& lock) : pool_(pool), lock_(lock) {
            ++pool_.working_;
        }
        ~Busy() {
            if (!lock_.owns_lock()) lock_.lock();
            if (--pool_.working_ == 0) pool_.wake_caller_locked();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        Pool& pool_;
        std::unique_lock<std::mutex>& lock_;
    };

  private:
    struct Worker {
        unsigned id = 0;
        bool woken = false;  // told to look for work; guarded by mutex_
        // Guarded by mutex_: the table its opens go to; whether it has returned for want of
        // memory; the first handles of its table that other threads ended, for it to close.
        platform::descriptor_table table = platform::common_table;
        bool gone = false;
        std::vector<platform::file_id> unclosed;
        Borrowed borrowed;  // its own, unguarded
        std::condition_variable wake;
        std::unique_ptr<ReadBuffer> buffer;
        platform::Thread thread;  // last: joined before the rest goes
    };

    // A worker's loop: the next task the schedule gives, or sleep until woken, until the run ends.
    // Memory short in a task: the task has gone to the caller in turn, and this worker returns.
    void serve(Worker& me) noexcept {
        // Before it opens anything: what the others open is then none of its business.
        const platform::descriptor_table table =
            own_tables_ ? platform::take_own_table() : platform::common_table;
        std::unique_lock<std::mutex> lock(mutex_);
        me.table = table;
        while (!quitting_) {
            close_unclosed_locked(me.unclosed);
            if (me.table == platform::common_table) close_unclosed_locked(common_unclosed_);
            Task task = schedule_.for_worker();
            if (!task) {
                give_back(me.borrowed);
                me.woken = false;
                idle_.push_back(me.id);  // within the reserve
                me.wake.wait(lock, [&] { return worker_called_locked(me); });
                // Woken only to close: it is still among the idle, once.
                if (!me.woken) idle_.erase(std::find(idle_.begin(), idle_.end(), me.id));
                continue;
            }
            const Busy busy(*this, lock);
            wake_workers_locked();  // what is left waiting, for the others
            TaskSetting setting{me.buffer.get(), listing_.get_token(), aside_most_};
            setting.borrowed = &me.borrowed;
            lock.unlock();
            try {
                count_task(task, schedule_.jobs(), setting, *this);
            } catch (const std::exception&) {
                // Gone: never asleep again, so never woken. What its own table holds is closed
                // as its thread ends.
                give_back(me.borrowed);
                lock.lock();
                me.gone = true;
                me.unclosed.clear();
                wake_caller_locked();
                return;
            }
            lock.lock();
        }
    }

    // A worker's sleep's predicate: woken for work, told to return, or given first handles of its
    // table to close.
    bool worker_called_locked(const Worker& me) const {
        return me.woken || quitting_ || !me.unclosed.empty();
    }

    static std::unique_ptr<ReadBuffer> new_caller_buffer() {
        allocation_seam::pass(AllocationSite::caller_buffer);
        return std::make_unique<ReadBuffer>();
    }

    ScheduleSeam* const seam_;
    const unsigned aside_most_;
    const bool own_tables_;
    // The most first handles of ended shared files that wait in one table for a thread of it to
    // close them: those its threads share at once, and those one task of each of them shares.
    const std::size_t unclosed_most_;
    const std::unique_ptr<ReadBuffer> caller_buffer_;  // for what the caller counts waiting
    // The caller's, given back as it stops waiting.
    Borrowed caller_borrowed_;
    // The job the caller waits for, if any: a worker that has it counted hands it over at once.
    std::atomic<std::uint64_t> awaited_{nobody};
    // The listing's stop as the caller last took it; read and written by the caller alone.
    std::stop_token listing_stop_unlocked_;

    std::mutex mutex_;
    Schedule schedule_;
    unsigned working_ = 0;  // tasks being counted, each holding one file at most
    bool caller_waits_ = false;
    bool caller_told_ = false;  // of a change, since it last slept (wake_caller_locked)
    std::condition_variable caller_wake_;
    std::stop_source listing_;

    // Wakes idle workers, as many as tasks wait and at most `most`: the caller wakes one a batch,
    // and that one, as it takes its task, wakes as many others as the rest needs.
    void wake_workers_locked(std::size_t most = ~std::size_t{0}) {
        if (idle_.empty()) return;  // the usual case while a shared file is counted
        std::size_t waiting = std::min(schedule_.waiting(), most);
        while (waiting > 0 && !idle_.empty()) {
            Worker& w = *workers_[idle_.back()];
            idle_.pop_back();
            w.woken = true;
            w.wake.notify_one();
            --waiting;
        }
    }
    void wake_caller_locked() {
        if (!caller_waits_) return;
        caller_told_ = true;
        caller_wake_.notify_one();
    }
    // The caller's sleep's predicate: a thread has told it of a change since it fell asleep.
    bool caller_told_locked() const { return caller_told_; }
    // True while some thread holds a file of the listing, a shared file's first handle included.
    bool holds_files_locked() const {
        return working_ > 0 || schedule_.shared_files() > 0 || !common_unclosed_.empty() ||
               workers_unclosed_locked();
    }

    // Closes `file`, the first handle of an ended shared file, open in table `home`: at once on a
    // thread of that table, else by one of them once it looks (a worker after its task, or as soon
    // as it wakes; the caller as it next takes the lock). A worker that is gone holds nothing.
    void close_first_locked(platform::file_id file, platform::descriptor_table home) {
        if (home == platform::this_thread_table()) {
            close_shared_file(home, file);
            return;
        }
        if (home == platform::common_table) {
            check_owner(common_unclosed_.size() < unclosed_most_,
                        "more handles to close than held");
            common_unclosed_.push_back(file);  // within the reserve
            wake_caller_locked();
            return;
        }
        for (auto& worker : workers_) {
            if (worker->table != home || worker->gone) continue;
            check_owner(worker->unclosed.size() < unclosed_most_,
                        "more handles to close than held");
            worker->unclosed.push_back(file);  // within the reserve
            worker->wake.notify_one();
            return;
        }
    }
    // The caller, as the listing ends: closes what is left to it; true once no task is counted
    // and no worker has a first handle of its table still to close.
    bool closed_all_locked() {
        caller_closes_locked();
        return working_ == 0 && !workers_unclosed_locked();
    }
    // A thread of the table of `unclosed`: closes them.
    void close_unclosed_locked(std::vector<platform::file_id>& unclosed) {
        if (unclosed.empty()) return;
        for (platform::file_id file : unclosed) {
            close_shared_file(platform::this_thread_table(), file);
        }
        unclosed.clear();
        wake_caller_locked();
    }
    // True while a worker still has first handles of its table to close.
    bool workers_unclosed_locked() const {
        return std::any_of(workers_.begin(), workers_.end(),
                           [](const auto& worker) { return !worker->unclosed.empty(); });
    }

    // First handles of the common table that a worker of its own table ended, for the caller.
    std::vector<platform::file_id> common_unclosed_;
    std::vector<unsigned> idle_;  // workers asleep and not yet woken
    bool quitting_ = false;       // the run ends: every worker returns
    // Last: each worker joined before the rest goes.
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace count
