// Counting the files of a listing in its order while worker threads count the next ones.
//
// The pieces, and the rule each keeps:
//   Schedule (schedule.h)  which thread counts what next: the ring in which every job has one
//                          owner, the window plans of the shared files; tested without threads
//   Pool (pool.h)          the threads: the workers' serve loop and wake-ups, the caller's wait,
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
#include <cstdlib>
#include <exception>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "count/read_policy.h"
#include "count/workers/pool.h"
#include "count/workers/schedule.h"
#include "count/workers/task_work.h"
#include "platform/resources.h"

namespace count {

namespace {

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

template <class String>
void trim(String& text) {
    if (text.capacity() > kept_capacity) String().swap(text);
}

template <class String>
std::size_t charge(const String& text) {
    return text.capacity() * sizeof(typename String::value_type);
}

}  // namespace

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
    if (pool_) pool_->new_listing();
    source_ended_ = false;
}

void ReadAhead::fill() {
    Pool& p = *pool_;
    Ring& ring = p.jobs();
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
        p.push(std::span<const bool>(wanted.data(), n));
        p.reached(Point::filled, ring.tail());
    }
}

void ReadAhead::take_locked(std::string& path, FileCount& count) {
    Ring& ring = pool_->jobs();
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
    Ring& ring = p.jobs();
    std::unique_lock<std::mutex> lock = p.lock();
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

bool ReadAhead::starts_the_pool(bool many, const platform::opened_file* opened) {
    if (many) return true;
    return opened != nullptr &&
           (!opened->local_file_system || plan(facts_of(*opened), Reader::worker).share);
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
    // The file stays open while the pool is built: the descriptors it counts leave one for it.
    platform::owned_file file = open ? platform::owned_file(opened.file) : platform::owned_file();
    if (starts_the_pool(many, open ? &opened : nullptr) && set_up()) {
        file = platform::owned_file();  // a worker opens it again
        {
            // The ring numbers the listing's entries from this one on.
            const std::unique_lock<std::mutex> lock = pool_->lock();
            pool_->number_from_locked(listed_ - 1);
        }
        held_path_.swap(path);
        held_ = true;
        return false;
    }
    ProgressScope watched(files_.progress(), path);
    if (many) {
        count = files_.count_file(open_path_.c_str());
    } else if (open) {
        count = files_.count_opened(opened, std::move(file));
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
    Ring& ring = p.jobs();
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
        if (p.head_in_turn_locked(head)) {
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
        Task task = p.for_caller_locked();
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
            p.caller_sleeps_locked(lock, progress_interval);
        } else {
            p.caller_sleeps_locked(lock);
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
        std::unique_lock<std::mutex> lock = p.lock();
        p.stop_listing_locked(lock);
        // The paths of the jobs given up keep no long path's room either.
        Ring& ring = p.jobs();
        for (std::uint64_t j = ring.head(); j < ring.tail(); ++j) {
            trim(ring.unowned(j).path);
            trim(ring.unowned(j).open_path);
        }
        p.number_from_locked(0);  // the next listing's stop is made as it starts
    }
    bytes_ = 0;
    ready_count_ = 0;
    ready_at_ = 0;
}

}  // namespace count
