// Counting the files of a listing in its order while worker threads count the next ones.
//
// The pieces, and the rule each keeps:
//   Schedule (schedule.h)  which thread counts what next: the ring in which every job has one
//                          owner, the window plans of the shared files; tested without threads
//   Pool                   the threads: the workers' serve loop and wake-ups, the caller's wait,
//                          the stop; one lock around every call into the schedule
//   the work (task_work.h) open, read and count: unlocked, by the thread that holds the task,
//                          which reports back through the Pool (a PoolSide) under the lock
//   ReadAhead              the listing: fills the ring within its budget of paths, hands out the
//                          results in order, counts in turn, and sizes and starts the pool
//                          (set_up) once the work needs it; the progress watcher is called
//                          unlocked
//
// Memory: everything whose size is known (the workers, their buffers, the ring, the shared files'
// table) is allocated when the pool is built, the listing's stop when a listing starts; nothing is
// allocated under the lock. Who is busy (`working_`) is counted by a guard (Busy), so an exception
// leaves no waiter waiting; a worker that cannot go on has left its task to the caller in turn and
// returns; on the caller the exception goes on out of next, and ~ReadAhead stops and joins.
#include "count/read_ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "count/cache_sparing.h"
#include "count/workers/allocation_seam.h"
#include "count/workers/ownership_check.h"
#include "count/workers/schedule.h"
#include "count/workers/sharing_policy.h"
#include "count/workers/task_work.h"
#include "platform/descriptor_tables.h"
#include "platform/resources.h"

namespace count {

namespace {

using Point = ScheduleSeam::Point;
using Task = Schedule::Task;
using Ring = Schedule::Ring;

// Entries handed over at once.
constexpr unsigned batch = 32;
// Descriptors left to the caller (the directory, a file counted in turn, what its opens hold
// beside) and to the system.
constexpr int spare_descriptors = 4 + static_cast<int>(platform::descriptors_beside_an_open);
// How often the caller tells a progress watcher how the head goes while it waits.
constexpr std::chrono::milliseconds progress_interval{100};
// The strings of a free slot keep at most this much room, so that the ring's memory stays within
// the budget of paths whatever their length.
constexpr std::size_t kept_capacity = 256;
constexpr std::uint64_t nobody = ~std::uint64_t{0};

template <class String>
void trim(String& text) {
    if (text.capacity() > kept_capacity) String().swap(text);
}

template <class String>
std::size_t charge(const String& text) {
    return text.capacity() * sizeof(typename String::value_type);
}

}  // namespace

// The lock rule: `mutex_` guards the schedule and every member declared after it; a function whose
// name ends in _locked is called with it held, every other one without. Unlocked, a thread
// touches only the payload of the jobs it owns (the ring says who) and the atomics.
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
        shared_unclosed_.reserve(unclosed_most_);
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
                            platform::file_id file) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Schedule::Sharing shared = schedule_.share(
            claim, job, size, SharingPolicy::window_bytes, file, platform::this_thread_table());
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
        platform::descriptor_table table = platform::shared_table;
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
            own_tables_ ? platform::take_own_table() : platform::shared_table;
        std::unique_lock<std::mutex> lock(mutex_);
        me.table = table;
        while (!quitting_) {
            close_unclosed_locked(me.unclosed);
            if (me.table == platform::shared_table) close_unclosed_locked(shared_unclosed_);
            Task task = schedule_.for_worker();
            if (!task) {
                give_back(me.borrowed);
                me.woken = false;
                idle_.push_back(me.id);  // within the reserve
                me.wake.wait(lock, [&] { return me.woken || quitting_ || !me.unclosed.empty(); });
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

  public:
    std::mutex mutex_;
    Schedule schedule_;
    unsigned working_ = 0;  // tasks being counted, each holding one file at most
    bool caller_waits_ = false;
    std::condition_variable caller_wake_;
    std::stop_source listing_;

    // The caller, under the lock: is about to wait for `head`, or has stopped waiting.
    void caller_waits_locked(std::uint64_t head) {
        awaited_.store(head, std::memory_order_relaxed);
        caller_waits_ = head != nobody;
    }
    // The caller, under the lock, before it helps: the listing's stop, for its task.
    void take_listing_stop_locked() { listing_stop_unlocked_ = listing_.get_token(); }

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
        if (caller_waits_) caller_wake_.notify_one();
    }
    // True while some thread holds a file of the listing, a shared file's first handle included.
    bool holds_files_locked() const {
        return working_ > 0 || schedule_.shared_files() > 0 || !shared_unclosed_.empty() ||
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
        if (home == platform::shared_table) {
            check_owner(shared_unclosed_.size() < unclosed_most_,
                        "more handles to close than held");
            shared_unclosed_.push_back(file);  // within the reserve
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
    // A thread of the table of `unclosed`: closes them.
    void close_unclosed_locked(std::vector<platform::file_id>& unclosed) {
        if (unclosed.empty()) return;
        for (platform::file_id file : unclosed) {
            close_shared_file(platform::this_thread_table(), file);
        }
        unclosed.clear();
        wake_caller_locked();
    }
    void caller_closes_locked() { close_unclosed_locked(shared_unclosed_); }
    void caller_gives_back() { give_back(caller_borrowed_); }
    // True while a worker still has first handles of its table to close.
    bool workers_unclosed_locked() const {
        return std::any_of(workers_.begin(), workers_.end(),
                           [](const auto& worker) { return !worker->unclosed.empty(); });
    }

  private:
    // First handles of the shared table that a worker of its own table ended, for the caller.
    std::vector<platform::file_id> shared_unclosed_;
    std::vector<unsigned> idle_;  // workers asleep and not yet woken
    bool quitting_ = false;       // the run ends: every worker returns
    // Last: each worker joined before the rest goes.
    std::vector<std::unique_ptr<Worker>> workers_;
};

unsigned ReadAhead::default_workers() {
    if (const char* forced = std::getenv("LINECOUNT_WORKERS")) {
        long n = std::strtol(forced, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(std::min<long>(n, 256));
    }
    return workers_for(platform::usable_processors());
}

unsigned ReadAhead::workers_for(unsigned processors) {
    // The dialogue's thread keeps a processor of its own; on two, two workers still beat the
    // dialogue's thread alone.
    if (processors <= 1) return 0;
    return std::clamp(processors - 1, 2u, max_workers);
}

ReadAhead::ReadAhead(FileCounter& files, unsigned workers, ScheduleSeam* seam)
    : files_(files), seam_(seam), wanted_workers_(workers <= 1 ? 0 : workers) {}

namespace {

std::atomic<bool> workers_left_to_the_end{false};

}  // namespace

void ReadAhead::leave_workers_to_the_end() {
    if (platform::threads_end_with_the_process) {
        workers_left_to_the_end.store(true, std::memory_order_relaxed);
    }
}

ReadAhead::~ReadAhead() {
    finish();
    if (!pool_ || !workers_left_to_the_end.exchange(false, std::memory_order_relaxed)) return;
    // Reachable from here to the end: no leak to a checker, and never destroyed.
    static Pool* const left = pool_.release();
    static_cast<void>(left);
}

bool ReadAhead::set_up() {
    set_up_ = true;
    if (wanted_workers_ == 0) return false;
    // The descriptors the run may still open, less the caller's: a share for the shared files,
    // then each worker's file and what its opens hold beside, and as many more files as that
    // leaves room for while their data is read in.
    const int free = platform::free_descriptors() - spare_descriptors;
    const unsigned room = free > 0 ? static_cast<unsigned>(free) : 0;
    const unsigned places =
        std::clamp(room / SharingPolicy::descriptors_per_shared, 1u, SharingPolicy::max_shared);
    const unsigned each = 1 + platform::descriptors_beside_an_open;
    const unsigned workers = std::min(wanted_workers_, room > places ? (room - places) / each : 0);
    if (workers <= 1) return false;
    const unsigned aside = (room - places) / workers - each;
    try {
        const bool own_tables = seam_ == nullptr || seam_->own_descriptor_tables();
        pool_ = std::make_unique<Pool>(seam_, aside, places, workers, own_tables);
        pool_->start_workers();
    } catch (const std::exception&) {
        // No memory for the pool: every file is counted in its turn.
    }
    if (pool_ && pool_->running() == 0) pool_.reset();
    return pool_ != nullptr;
}

unsigned ReadAhead::workers() {
    if (!set_up_) set_up();
    return pool_ ? pool_->running() : 0;
}

void ReadAhead::start(PathSource source) {
    source_ = std::move(source);
    listed_ = 0;
    in_turn_ = 0;
    if (pool_ && pool_->listing_.stop_requested()) {
        // The last listing's stop, requested: a new one, allocated before the lock is taken.
        allocation_seam::pass(AllocationSite::listing_stop);
        std::stop_source fresh;
        std::lock_guard<std::mutex> lock(pool_->mutex_);
        pool_->listing_.swap(fresh);
    }
    source_ended_ = false;
}

void ReadAhead::fill() {
    Pool& p = *pool_;
    Ring& ring = p.schedule_.jobs();
    // The head and the tail move only on this thread, and the slots past the tail are its own.
    while (!source_ended_ && ring.room() >= batch && bytes_ < path_bytes) {
        std::array<bool, batch> wanted{};
        unsigned n = 0;
        for (; n < batch && bytes_ < path_bytes; ++n) {
            Job& job = ring.past_tail(n);
            if (held_) {
                held_ = false;
                job.path.swap(held_path_);
                job.open_path.swap(open_path_);
                wanted[n] = true;
            } else if (!source_(job.path, job.open_path, wanted[n])) {
                source_ended_ = true;
                break;
            }
            job.result = FileCount{};
            job.progress.bytes.store(0, std::memory_order_relaxed);
            job.progress.size.store(0, std::memory_order_relaxed);
            job.charged = charge(job.path) + charge(job.open_path);
            bytes_ += job.charged;
        }
        if (n == 0) break;
        {
            std::lock_guard<std::mutex> lock(p.mutex_);
            for (unsigned k = 0; k < n; ++k) ring.push(wanted[k]);
            p.wake_workers_locked(1);
        }
        p.reached(Point::filled, ring.tail());
    }
}

void ReadAhead::take_locked(std::string& path, FileCount& count) {
    Ring& ring = pool_->schedule_.jobs();
    auto take_one = [&](std::string& into, FileCount& result) {
        Job& job = ring.take();
        into.swap(job.path);
        result = job.result;
        bytes_ -= job.charged;
        trim(job.path);
        trim(job.open_path);
    };
    take_one(path, count);
    // The jobs done after it are taken too while the lock is held, so that the caller does not
    // take it again for each of them. The strings go round between the ring and here.
    ready_count_ = 0;
    ready_at_ = 0;
    while (!ring.empty() && ready_count_ < ready_.size() &&
           ring.state(ring.head()) == Ring::State::done) {
        auto& [ready_path, ready_result] = ready_[ready_count_++];
        take_one(ready_path, ready_result);
    }
}

bool ReadAhead::next(std::string& path, FileCount& count) {
    if (!pool_) {
        bool wanted = false;
        if (source_ended_ || !source_(path, open_path_, wanted)) {
            source_ended_ = true;
            return false;
        }
        ++listed_;
        count = FileCount{};
        if (!wanted || count_in_turn(path, count)) return true;
    }
    fill();
    if (ready_at_ < ready_count_) {
        path.swap(ready_[ready_at_].first);
        count = ready_[ready_at_].second;
        ++ready_at_;
        return true;
    }
    Pool& p = *pool_;
    Ring& ring = p.schedule_.jobs();
    std::unique_lock<std::mutex> lock(p.mutex_);
    p.caller_closes_locked();
    if (ring.empty()) return false;
    if (ring.state(ring.head()) != Ring::State::done) wait_for_head_locked(lock);
    const std::uint64_t head = ring.head();
    take_locked(path, count);
    const std::uint64_t taken_to = ring.head();
    lock.unlock();
    if (p.seam() != nullptr) {
        for (std::uint64_t j = head; j < taken_to; ++j) p.reached(Point::taken, j);
    }
    return true;
}

bool ReadAhead::count_in_turn(std::string& path, FileCount& count) {
    if (before_wait_) before_wait_();
    if (set_up_) {
        ProgressScope watched(files_.progress(), path);
        count = files_.count_file(open_path_.c_str());
        return true;
    }
    // Until the pool starts, each of the first files is opened here first, to see whether it is
    // big enough to be shared.
    const bool many = ++in_turn_ > in_turn_first;
    platform::opened_file opened;
    int error = 0;
    platform::open_status status = platform::open_status::not_a_file;
    if (!many) status = platform::open_regular_file(open_path_.c_str(), opened, error);
    const bool open = status == platform::open_status::opened;
    const bool big = open && SharingPolicy::worth_sharing(opened.size, opened.allocated) &&
                     platform::can_seek(opened.file);
    // The file stays open while the pool is built: the descriptors it counts leave one for it.
    if ((many || big) && set_up()) {
        if (open) platform::close_file(opened.file);
        {
            // The ring numbers the listing's entries from this one on.
            std::lock_guard<std::mutex> lock(pool_->mutex_);
            pool_->schedule_.reset(listed_ - 1);
        }
        held_path_.swap(path);
        held_ = true;
        return false;
    }
    ProgressScope watched(files_.progress(), path);
    if (many) {
        count = files_.count_file(open_path_.c_str());
    } else if (open) {
        count = files_.count_opened(opened);
    } else if (status == platform::open_status::failed) {
        count = FileCount::failure(error);
    }
    return true;
}

namespace {

// The progress of the head while the caller waits for it: begun once, ended however the wait
// ends. Every call is made without the pool's lock, `lock`.
class HeadWatch {
  public:
    HeadWatch(Progress* watcher, std::unique_lock<std::mutex>& lock)
        : watcher_(watcher), lock_(lock) {}
    // An exception on its way out: the line is erased all the same, unlocked.
    ~HeadWatch() {
        if (!begun_) return;
        if (lock_.owns_lock()) lock_.unlock();
        try {
            watcher_->end();
        } catch (...) {  // memory short already: the exception under way says so
        }
    }
    HeadWatch(const HeadWatch&) = delete;
    HeadWatch& operator=(const HeadWatch&) = delete;

    bool begun() const { return begun_; }
    void begin(std::string_view name) {
        watcher_->begin(name);
        begun_ = true;
    }
    void end() {
        if (!begun_) return;
        begun_ = false;
        watcher_->end();
    }
    // Null until begun.
    Progress* watcher() const { return begun_ ? watcher_ : nullptr; }

  private:
    Progress* watcher_;
    std::unique_lock<std::mutex>& lock_;
    bool begun_ = false;
};

// Runs `call` with `lock` released, and takes it again however `call` ends.
template <class Call>
void unlocked(std::unique_lock<std::mutex>& lock, Call&& call) {
    lock.unlock();
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
    } relock{lock};
    call();
}

}  // namespace

void ReadAhead::wait_for_head_locked(std::unique_lock<std::mutex>& lock) {
    Pool& p = *pool_;
    Ring& ring = p.schedule_.jobs();
    const std::uint64_t head = ring.head();
    const Job& job = ring.pushed(head);
    if (before_wait_) {
        unlocked(lock, [&] { before_wait_(); });
        if (ring.state(head) == Ring::State::done) return;
    }
    Progress* const watcher = files_.progress();
    HeadWatch watch(watcher, lock);
    // Once told, the head stays awaited until it is taken, also between two wake-ups, so a worker
    // that has counted it hands it over at once whenever it looks; cleared under the lock on the
    // way out, an exception's too.
    struct Awaited {
        Pool& pool;
        ~Awaited() {
            pool.caller_waits_locked(nobody);
            pool.caller_gives_back();
        }
    } awaited{p};
    bool told = false;  // the seam has been told that the caller waits
    while (ring.state(head) != Ring::State::done) {
        p.caller_closes_locked();
        if (watcher != nullptr && !watch.begun()) {
            unlocked(lock, [&] { watch.begin(job.path); });
            continue;
        }
        const Ring::State state = ring.state(head);
        const bool in_turn = state == Ring::State::in_turn ||
                             ((state == Ring::State::queued || state == Ring::State::parked) &&
                              p.schedule_.short_of_files());
        if (in_turn && !p.holds_files_locked()) {
            // An open ahead ran short of descriptors or memory: the caller opens this file, and
            // every later one, in its turn, once the workers hold no file (nor it a window's).
            p.caller_gives_back();
            Schedule::Claim claim = ring.claim_head();
            Job& own = ring.payload(claim, head);
            try {
                unlocked(lock, [&] {
                    watch.end();
                    p.reached(Point::in_turn, head);
                    ProgressScope scope(watcher, own.path);
                    own.result = files_.count_file(own.open_path.c_str());
                });
            } catch (...) {
                ring.leave_in_turn(claim, head);
                throw;
            }
            ring.complete(claim, head);
            break;
        }
        Task task = p.schedule_.for_caller();
        if (task) {
            const Pool::Busy busy(p, lock);
            p.take_listing_stop_locked();
            unlocked(lock, [&] { p.help(task, job, watch.watcher()); });
        } else if (!told) {
            told = true;
            p.caller_waits_locked(head);
            unlocked(lock, [&] { p.reached(Point::waiting, head); });
            continue;
        } else if (watch.begun()) {
            p.caller_wake_.wait_for(lock, progress_interval);
        } else {
            p.caller_wake_.wait(lock);
        }
        if (watch.begun()) unlocked(lock, [&] { show_progress(*watcher, job.progress); });
    }
    unlocked(lock, [&] { watch.end(); });
}

void ReadAhead::finish() {
    source_ended_ = true;
    source_ = nullptr;
    held_ = false;
    if (!pool_) return;
    Pool& p = *pool_;
    {
        std::unique_lock<std::mutex> lock(p.mutex_);
        p.listing_.request_stop();
        p.schedule_.stop();
        platform::file_id idle{};
        platform::descriptor_table home = platform::shared_table;
        while (p.schedule_.end_idle(idle, home)) p.close_first_locked(idle, home);
        if (p.seam() != nullptr) {
            const std::uint64_t head = p.schedule_.jobs().head();
            lock.unlock();
            p.reached(Point::stopping, head);
            lock.lock();
        }
        p.caller_waits_ = true;
        // The workers' tables too: every first handle a worker has still to close, closed.
        p.caller_wake_.wait(lock, [&p] {
            p.caller_closes_locked();
            return p.working_ == 0 && !p.workers_unclosed_locked();
        });
        p.caller_waits_ = false;
        // The paths of the jobs given up keep no long path's room either.
        Ring& ring = p.schedule_.jobs();
        for (std::uint64_t j = ring.head(); j < ring.tail(); ++j) {
            trim(ring.unowned(j).path);
            trim(ring.unowned(j).open_path);
        }
        p.schedule_.reset();  // the next listing's stop is made as it starts
    }
    bytes_ = 0;
    ready_count_ = 0;
    ready_at_ = 0;
}

}  // namespace count
