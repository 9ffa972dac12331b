// Counting the files of a listing in its order while worker threads count the next ones.
//
// The pieces, and the rule each keeps:
//   Schedule (schedule.h)  which thread counts what next: the ring in which every job has one
//                          owner, the window plans of the shared files; tested without threads
//   Pool                   the threads: the workers' serve loop and wake-ups, the caller's wait,
//                          the stop; one lock around every call into the schedule
//   the work (task_work.h) open, read and count: unlocked, by the thread that holds the task,
//                          which reports back through the Pool (a TaskOwner) under the lock
//   ReadAhead              the listing: fills the ring within its budget of paths, hands out the
//                          results in order, counts in turn, and sizes the pool (set_up)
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
#include <thread>
#include <utility>
#include <vector>

#include "count/schedule.h"
#include "count/task_work.h"
#include "platform/resources.h"

namespace count {

namespace {

using Point = ScheduleSeam::Point;
using Task = Schedule::Task;
using Ring = Schedule::Ring;

// Entries handed over at once.
constexpr unsigned batch = 32;
// Descriptors left to the caller (the directory, a file counted in turn) and to the system.
constexpr int spare_descriptors = 4;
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
class ReadAhead::Pool final : public TaskOwner {
  public:
    // `held_most`: the files whose data is not cached yet that a worker may set aside at once;
    // `max_shared`: the files shared at once.
    Pool(ScheduleSeam* seam, unsigned held_most, unsigned max_shared)
        : seam_(seam),
          held_most_(std::min(held_most, max_held)),
          caller_buffer_(std::make_unique<WorkerBuffer>()),
          schedule_(depth, max_shared) {}
    // Tells every worker to return; each is joined as its thread goes. (No stop callback wakes
    // them: the wait for a callback to end, in MinGW's runtime, can miss its wake-up.)
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
        }
        for (auto& worker : workers_) worker->wake.notify_one();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts up to `wanted` workers, fewer where the system refuses a thread or its buffer.
    void start_workers(unsigned wanted) {
        const platform::SignalsLeftToThisThread quiet;  // the workers' masks start so
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                auto worker = std::make_unique<Worker>();
                worker->buffer.reset(new (std::nothrow) WorkerBuffer);
                if (!worker->buffer) return;
                worker->id = static_cast<unsigned>(workers_.size());
                Worker& me = *worker;
                workers_.push_back(std::move(worker));
                me.thread = std::jthread([this, &me] { serve(me); });
            } catch (const std::exception&) {
                // No thread, or no memory for one more: the run goes on with those that started.
                if (!workers_.empty() && !workers_.back()->thread.joinable()) workers_.pop_back();
                return;
            }
        }
    }
    unsigned running() const { return static_cast<unsigned>(workers_.size()); }

    // The caller counts `task` while it waits for `head`, telling `watcher` (null: nobody) how
    // the head goes.
    void help(Task& task, const Job& head, Progress* watcher) {
        TaskSetting setting{caller_buffer_.get(), listing_stop_unlocked_, 0, &head, watcher};
        count_task(task, schedule_.jobs(), setting, *this);
    }

    // TaskOwner: what the work reports, each under the lock.
    void hand_over(Schedule::Claim& claim, std::uint64_t first, std::uint64_t counted,
                   std::uint64_t lacked) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Ring& ring = schedule_.jobs();
        for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
            const std::uint64_t bit = std::uint64_t{1} << (j - first);
            if ((counted & bit) != 0) ring.complete(claim, j);
            if ((lacked & bit) != 0) schedule_.lacked(claim, j);
        }
        wake_caller_locked();
    }
    Schedule::Sharing share(Schedule::Claim& claim, std::uint64_t job, std::int64_t size,
                            platform::file_id file) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Schedule::Sharing shared = schedule_.share(claim, job, size, shared_window, file);
        if (shared == Schedule::Sharing::shared) wake_workers_locked();
        wake_caller_locked();
        return shared;
    }
    void counted(const Task& task, const SpanCount& count, bool lacked) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool finished = lacked ? schedule_.lacked(task) : schedule_.counted(task, count);
        if (finished) platform::close_file(schedule_.end_shared(task.shared));
        wake_workers_locked();
        wake_caller_locked();
    }
    std::uint64_t awaited() const override { return awaited_.load(std::memory_order_relaxed); }
    void reached(Point point, std::uint64_t job) override {
        if (seam_ != nullptr) seam_->reached(point, job);
    }

    ScheduleSeam* seam() const { return seam_; }

  private:
    struct Worker {
        unsigned id = 0;
        bool woken = false;  // told to look for work; guarded by mutex_
        std::condition_variable wake;
        std::unique_ptr<WorkerBuffer> buffer;
        std::jthread thread;  // last: joined before the rest goes
    };

    // A worker's loop: the next task the schedule gives, or sleep until woken, until the run ends.
    void serve(Worker& me) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quitting_) {
            Task task = schedule_.for_worker();
            if (!task) {
                me.woken = false;
                idle_.push_back(me.id);
                me.wake.wait(lock, [&] { return me.woken || quitting_; });
                continue;
            }
            ++working_;
            wake_workers_locked();  // what is left waiting, for the others
            TaskSetting setting{me.buffer.get(), listing_.get_token(), held_most_};
            lock.unlock();
            count_task(task, schedule_.jobs(), setting, *this);
            lock.lock();
            if (--working_ == 0) wake_caller_locked();
        }
    }

    ScheduleSeam* const seam_;
    const unsigned held_most_;
    const std::unique_ptr<WorkerBuffer> caller_buffer_;  // for what the caller counts waiting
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

    // Wakes one idle worker when a task waits; that one, as it takes it, wakes the others
    // (wake_workers_locked), so the caller makes one wake-up a batch.
    void wake_a_worker_locked() {
        if (idle_.empty() || schedule_.waiting() == 0) return;
        Worker& w = *workers_[idle_.back()];
        idle_.pop_back();
        w.woken = true;
        w.wake.notify_one();
    }
    // Wakes as many idle workers as there are tasks waiting.
    void wake_workers_locked() {
        if (idle_.empty()) return;  // the usual case while a shared file is counted
        std::size_t waiting = schedule_.waiting();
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
    bool holds_files_locked() const { return working_ > 0 || schedule_.shared_files() > 0; }

  private:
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

ReadAhead::~ReadAhead() {
    finish();
}

void ReadAhead::set_up() {
    set_up_ = true;
    if (wanted_workers_ == 0) return;
    // The descriptors the run may still open, less the caller's: a share for the shared files,
    // then each worker's file, and as many more as that leaves room for while their data is read
    // in.
    const int free = platform::free_descriptors() - spare_descriptors;
    const unsigned room = free > 0 ? static_cast<unsigned>(free) : 0;
    const unsigned shared = std::clamp(room / 8, 1u, max_shared);
    const unsigned workers = std::min(wanted_workers_, room > shared ? room - shared : 0);
    if (workers <= 1) return;
    const unsigned held = (room - shared) / workers - 1;
    try {
        pool_ = std::make_unique<Pool>(seam_, held, shared);
        pool_->start_workers(workers);
    } catch (const std::exception&) {
        // No memory for the pool: every file is counted in its turn.
    }
    if (pool_ && pool_->running() == 0) pool_.reset();
}

unsigned ReadAhead::workers() {
    if (!set_up_) set_up();
    return pool_ ? pool_->running() : 0;
}

void ReadAhead::start(PathSource source) {
    if (!set_up_) set_up();
    source_ = std::move(source);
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
            if (!source_(job.path, job.open_path, wanted[n])) {
                source_ended_ = true;
                break;
            }
            job.result = FileCount{};
            job.counted.store(0, std::memory_order_relaxed);
            job.size.store(0, std::memory_order_relaxed);
            job.charged = charge(job.path) + charge(job.open_path);
            bytes_ += job.charged;
        }
        if (n == 0) break;
        {
            std::lock_guard<std::mutex> lock(p.mutex_);
            for (unsigned k = 0; k < n; ++k) ring.push(wanted[k]);
            p.wake_a_worker_locked();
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
        count = FileCount{};
        if (wanted) {
            if (before_wait_) before_wait_();
            ProgressScope watched(files_.progress(), path);
            count = files_.count_file(open_path_.c_str());
        }
        return true;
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
    if (ring.empty()) return false;
    const std::uint64_t head = ring.head();
    Job& job = ring.payload(head);
    Progress* watcher = files_.progress();
    bool watching = false;  // the watcher has begun the head while the caller waits for it
    bool told = false;      // the seam has been told that the caller waits
    bool before_told = !before_wait_;  // before_wait_ has been called for this head
    while (ring.state(head) != Ring::State::done) {
        if (!before_told) {
            before_told = true;
            lock.unlock();
            before_wait_();
            lock.lock();
            continue;
        }
        if (watcher != nullptr && !watching) {
            watcher->begin(job.path);
            watching = true;
        }
        const Ring::State state = ring.state(head);
        const bool in_turn = state == Ring::State::in_turn ||
                             ((state == Ring::State::queued || state == Ring::State::parked) &&
                              p.schedule_.short_of_files());
        if (in_turn && !p.holds_files_locked()) {
            // An open ahead lacked descriptors or memory: the caller opens this file, and every
            // later one, in its turn, once the workers hold no file.
            Schedule::Claim claim = p.schedule_.claim_head();
            lock.unlock();
            if (watching) watcher->end();
            watching = false;
            p.reached(Point::in_turn, head);
            {
                ProgressScope scope(watcher, job.path);
                job.result = files_.count_file(job.open_path.c_str());
            }
            lock.lock();
            ring.complete(claim, head);
            break;
        }
        Task task = in_turn ? Task{} : p.schedule_.for_caller();
        if (task) {
            ++p.working_;
            p.take_listing_stop_locked();
            lock.unlock();
            p.help(task, job, watching ? watcher : nullptr);
            lock.lock();
            --p.working_;
        } else if (!told) {
            told = true;
            lock.unlock();
            p.reached(Point::waiting, head);
            lock.lock();
            continue;
        } else {
            p.caller_waits_locked(head);
            if (watching) {
                p.caller_wake_.wait_for(lock, progress_interval);
            } else {
                p.caller_wake_.wait(lock);
            }
            p.caller_waits_locked(nobody);
        }
        if (watching) show_progress(*watcher, job);
    }
    if (watching) watcher->end();
    take_locked(path, count);
    const std::uint64_t taken_to = ring.head();
    lock.unlock();
    if (p.seam() != nullptr) {
        for (std::uint64_t j = head; j < taken_to; ++j) p.reached(Point::taken, j);
    }
    return true;
}

void ReadAhead::finish() {
    source_ended_ = true;
    source_ = nullptr;
    if (!pool_) return;
    Pool& p = *pool_;
    {
        std::unique_lock<std::mutex> lock(p.mutex_);
        p.listing_.request_stop();
        for (unsigned idle : p.schedule_.stop()) {
            platform::close_file(p.schedule_.end_shared(idle));
        }
        if (p.seam() != nullptr) {
            const std::uint64_t head = p.schedule_.jobs().head();
            lock.unlock();
            p.reached(Point::stopping, head);
            lock.lock();
        }
        p.caller_waits_ = true;
        p.caller_wake_.wait(lock, [&p] { return p.working_ == 0; });
        p.caller_waits_ = false;
        // The paths of the jobs given up keep no long path's room either.
        Ring& ring = p.schedule_.jobs();
        for (std::uint64_t j = ring.head(); j < ring.tail(); ++j) {
            trim(ring.payload(j).path);
            trim(ring.payload(j).open_path);
        }
        p.schedule_.reset();
        p.listing_ = std::stop_source();
    }
    bytes_ = 0;
    ready_count_ = 0;
    ready_at_ = 0;
}

}  // namespace count
