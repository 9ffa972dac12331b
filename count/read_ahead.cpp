// Counting the files of a listing in its order while worker threads count the next ones.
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
#include <thread>
#include <utility>
#include <vector>

#include "platform/resources.h"

namespace count {

namespace {

// Windows of a shared file counted ahead of the first one not yet summed. The counts are summed
// in the file's order, so its text ends at the first 0x1A whichever worker reaches it first.
constexpr unsigned parts_ahead = 32;
// Entries handed to the workers at once, and taken by one worker at once.
constexpr unsigned batch = 32;
// A worker takes a share of the jobs waiting, between 1 and max_claim: many at once while many
// wait (the lock is taken less often), few near the end (the work stays spread).
constexpr unsigned max_claim = 32;
static_assert(max_claim <= 32, "a worker marks its jobs in 32 bits");
constexpr unsigned claim_divisor = 32;
constexpr unsigned claim_batch = 8;  // the jobs that keep one woken worker busy
// Descriptors left to the caller (the directory, a file counted in turn) and to the system.
constexpr int spare_descriptors = 4;
// How often the caller tells a progress watcher how a worker's file goes.
constexpr std::chrono::milliseconds progress_interval{100};

// Page-aligned: the kernel copies into it faster.
struct alignas(4096) Block {
    char bytes[ReadAhead::block_size];
};

// Newlines from `file`'s read position to its present end, into `block`; `error` gets the code of
// a read error, and `counted` the bytes read so far. Gives up, counting nothing more, when
// `give_up` is set.
std::int64_t read_to_end(platform::file_id file, Block& block, const std::atomic<bool>& give_up,
                         std::atomic<std::int64_t>& counted, int& error) {
    std::int64_t newlines = 0;
    while (!give_up.load(std::memory_order_relaxed)) {
        std::ptrdiff_t got = platform::read_file(file, block.bytes, ReadAhead::block_size);
        if (got <= 0) {
            if (got < 0) error = static_cast<int>(-got);
            break;
        }
        counted.fetch_add(got, std::memory_order_relaxed);
        bool ended = false;
        newlines += FileCounter::count_block(block.bytes, static_cast<std::size_t>(got), ended);
        if (ended) break;
    }
    return newlines;
}

}  // namespace

struct ReadAhead::Pool {
    enum class State : unsigned char {
        queued,   // waits for a worker, or for the caller when its turn comes first
        working,  // a worker counts it
        shared,   // the workers count its windows (a Shared)
        done,     // `result` holds what counting it gave
        in_turn,  // the caller counts it: an open ahead lacked descriptors or memory
    };
    struct Job {
        std::string path;
        platform::native_path open_path;
        State state = State::done;
        FileCount result;
        bool lacked = false;  // its open ahead lacked descriptors or memory
        // How far the workers have got with it, for the caller's progress watcher.
        std::atomic<std::int64_t> counted{0};
        std::atomic<std::int64_t> size{0};
    };
    struct Part {
        std::int64_t newlines = 0;
        bool ended = false;  // the text, or the file, ended inside it
        int error = 0;
        bool counted = false;
    };
    // A big file whose windows several workers count at once.
    struct Shared {
        bool active = false;
        std::uint64_t job = 0;
        platform::file_id file{};
        std::int64_t size = 0;      // at the open; what lies past it is read at the end
        std::uint64_t windows = 0;  // of window_size bytes, the last one shorter
        std::uint64_t claimed = 0;  // windows handed out
        std::uint64_t summed = 0;   // windows added to `newlines`, in order
        unsigned busy = 0;          // windows being counted
        std::int64_t newlines = 0;
        bool ended = false;
        int error = 0;
        std::array<Part, parts_ahead> parts{};
    };

    std::mutex mutex;
    std::condition_variable work;   // workers wait here: for a job, a window, or the end
    std::condition_variable taken;  // the caller waits here: for the job at the head
    std::vector<Job> jobs = std::vector<Job>(depth);  // a ring: job i is jobs[i % depth]
    std::uint64_t head = 0;                           // the job the caller takes next
    std::uint64_t claim = 0;                          // the job a worker takes next
    std::uint64_t tail = 0;                           // one past the last job handed over
    std::array<Shared, max_shared> shared{};
    unsigned working = 0;              // workers counting a file or a window
    unsigned idle = 0;                 // workers waiting for work
    bool stopping = false;             // the listing ends: nothing more is opened or read
    bool quitting = false;             // the run ends: the workers return
    bool short_of_files = false;       // an open lacked descriptors or memory: no more opens ahead
    std::atomic<bool> give_up{false};  // stopping, for a worker between two blocks
    std::vector<std::unique_ptr<Block>> blocks;
    std::unique_ptr<Block> caller_block;  // for the files the caller counts while it waits
    std::vector<std::thread> threads;

    Job& at(std::uint64_t index) { return jobs[index % depth]; }

    bool job_to_take() const { return !stopping && !short_of_files && claim < tail; }

    Shared* window_to_count() {
        if (stopping) return nullptr;
        for (Shared& s : shared) {
            if (s.active && !s.ended && s.error == 0 && s.claimed < s.windows &&
                s.claimed < s.summed + parts_ahead) {
                return &s;
            }
        }
        return nullptr;
    }

    bool holds_files() const {
        if (working > 0) return true;
        return std::any_of(shared.begin(), shared.end(), [](const Shared& s) { return s.active; });
    }

    // Marks job `index` done with `result` and wakes the caller if it waits for it.
    void finish_job(std::uint64_t index, const FileCount& result) {
        Job& job = at(index);
        job.result = result;
        job.state = State::done;
        if (index == head) taken.notify_all();
    }

    // The worker's loop: windows of shared files first, then the next job, until the run ends.
    void serve(Block& block) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Shared* s = nullptr;
            while (!quitting && (s = window_to_count()) == nullptr && !job_to_take()) {
                ++idle;
                work.wait(lock);
                --idle;
            }
            if (quitting) return;
            ++working;
            if (s != nullptr) {
                count_window(*s, block, lock);
            } else {
                auto waiting = static_cast<unsigned>(tail - claim);
                take_jobs(block, lock, std::clamp(waiting / claim_divisor, 1u, max_claim));
            }
            if (--working == 0) taken.notify_all();
        }
    }

    // The caller's turn as a worker: counts the next job, or a window of a shared file, while
    // the one it waits for is counted.
    void help(Block& block, std::unique_lock<std::mutex>& lock) {
        ++working;
        take_jobs(block, lock, 1);
        if (--working == 0) taken.notify_all();
    }
    void help_window(Shared& s, Block& block, std::unique_lock<std::mutex>& lock) {
        ++working;
        count_window(s, block, lock);
        if (--working == 0) taken.notify_all();
    }

    // Takes up to `most` of the next jobs and counts them, one after the other; their results
    // are handed over together, so the lock is taken twice for all of them. Called locked.
    void take_jobs(Block& block, std::unique_lock<std::mutex>& lock, unsigned most) {
        const std::uint64_t first = claim;
        const std::uint64_t last = std::min<std::uint64_t>(tail, first + most);
        claim = last;
        // The jobs of the range this worker takes, bit k for job first + k: the others (not
        // wanted, done already) the caller may pass and fill again meanwhile.
        std::uint32_t mine = 0;
        for (std::uint64_t i = first; i < last; ++i) {
            if (at(i).state != State::queued) continue;
            at(i).state = State::working;
            mine |= std::uint32_t{1} << (i - first);
        }
        lock.unlock();
        for (std::uint64_t i = first; i < last; ++i) {
            if ((mine & (std::uint32_t{1} << (i - first))) == 0) continue;
            // After a stop nothing more is opened: what is left is given up, counted as nothing.
            if (give_up.load(std::memory_order_relaxed)) {
                at(i).result = FileCount{};
                continue;
            }
            count_job(i, block, lock);
        }
        lock.lock();
        for (std::uint64_t i = first; i < last; ++i) {
            if ((mine & (std::uint32_t{1} << (i - first))) == 0) continue;
            Job& job = at(i);
            if (job.state != State::working) continue;  // shared: its windows end it
            // No result: its open lacked descriptors or memory. The files held ahead may be what
            // it lacked, so from here on every file is opened in its turn, and this one again.
            if (job.lacked) {
                short_of_files = true;
                job.state = State::in_turn;
            } else {
                job.state = State::done;
            }
            if (i == head) taken.notify_all();
        }
    }

    // Opens and counts job `index` into its result, or hands it to the workers as a shared file.
    // Called unlocked; takes the lock only to share.
    void count_job(std::uint64_t index, Block& block, std::unique_lock<std::mutex>& lock) {
        Job& job = at(index);
        platform::file_id file{};
        std::int64_t size = 0;
        int error = 0;
        platform::open_status opened =
            platform::open_regular_file(job.open_path.c_str(), file, size, error);
        if (opened != platform::open_status::opened) {
            job.lacked = opened == platform::open_status::failed;
            job.result = FileCount{};
            return;
        }
        job.size.store(size, std::memory_order_relaxed);
        // A big file that can be read at any offset is shared, while a place for it is free.
        if (size >= split_size && platform::seek_file(file, 0) == 0) {
            lock.lock();
            auto free = std::find_if(shared.begin(), shared.end(),
                                     [](const Shared& s) { return !s.active; });
            if (free != shared.end() && !stopping) {
                share(*free, index, file, size);
                lock.unlock();
                return;
            }
            lock.unlock();
        }
        error = 0;
        std::int64_t newlines = read_to_end(file, block, give_up, job.counted, error);
        platform::close_file(file);
        job.result = error != 0 ? FileCount::failure(error) : FileCount::of(newlines + 1);
    }

    void share(Shared& s, std::uint64_t index, platform::file_id file, std::int64_t size) {
        s = Shared{};
        s.active = true;
        s.job = index;
        s.file = file;
        s.size = size;
        s.windows = static_cast<std::uint64_t>((size + static_cast<std::int64_t>(window_size) - 1) /
                                               static_cast<std::int64_t>(window_size));
        at(index).state = State::shared;
        if (idle > 0) work.notify_all();
    }

    void count_window(Shared& s, Block& block, std::unique_lock<std::mutex>& lock) {
        const std::uint64_t window = s.claimed++;
        ++s.busy;
        const platform::file_id file = s.file;
        std::atomic<std::int64_t>& counted = at(s.job).counted;
        const std::int64_t begin = static_cast<std::int64_t>(window * window_size);
        const std::int64_t end = std::min(s.size, begin + static_cast<std::int64_t>(window_size));
        lock.unlock();

        Part part;
        for (std::int64_t at = begin; at < end;) {
            if (give_up.load(std::memory_order_relaxed)) break;
            auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block_size), end - at));
            std::ptrdiff_t got = platform::read_file_at(file, block.bytes, want, at);
            if (got < 0) {
                part.error = static_cast<int>(-got);
                break;
            }
            if (got == 0) {  // the file is shorter now than at the open
                part.ended = true;
                break;
            }
            counted.fetch_add(got, std::memory_order_relaxed);
            bool ended = false;
            part.newlines +=
                FileCounter::count_block(block.bytes, static_cast<std::size_t>(got), ended);
            at += got;
            if (ended) {
                part.ended = true;
                break;
            }
        }

        lock.lock();
        part.counted = true;
        s.parts[window % parts_ahead] = part;
        --s.busy;
        bool room = false;
        while (s.summed < s.claimed && !s.ended && s.error == 0) {
            Part& next = s.parts[s.summed % parts_ahead];
            if (!next.counted) break;
            s.newlines += next.newlines;
            s.ended = next.ended;
            s.error = next.error;
            next.counted = false;
            ++s.summed;
            room = true;
        }
        if (s.busy == 0 && (s.summed == s.windows || s.ended || s.error != 0 || stopping)) {
            end_shared(s, block, lock);
        } else if (room && idle > 0) {
            work.notify_all();
        }
    }

    // Counts what lies past the size at the open (the file grew), closes the file and gives the
    // job its result. Called with no window in flight.
    void end_shared(Shared& s, Block& block, std::unique_lock<std::mutex>& lock) {
        Shared ended = std::move(s);
        s.active = false;
        if (ended.error == 0 && !ended.ended && !stopping) {
            lock.unlock();
            if (platform::seek_file(ended.file, ended.size) == 0) {
                ended.newlines +=
                    read_to_end(ended.file, block, give_up, at(ended.job).counted, ended.error);
            }
            lock.lock();
        }
        platform::close_file(ended.file);
        finish_job(ended.job, ended.error != 0 ? FileCount::failure(ended.error)
                                               : FileCount::of(ended.newlines + 1));
        taken.notify_all();  // a caller waiting for the files held ahead to close
        if (idle > 0) work.notify_all();
    }
};

unsigned ReadAhead::default_workers() {
    if (const char* forced = std::getenv("LINECOUNT_WORKERS")) {
        long n = std::strtol(forced, nullptr, 10);
        if (n >= 1) return static_cast<unsigned>(std::min<long>(n, 256));
    }
    unsigned processors = platform::usable_processors();
    return processors <= 1 ? 0 : std::min(processors, max_workers);
}

ReadAhead::ReadAhead(FileCounter& files, unsigned workers)
    : files_(files), wanted_workers_(workers <= 1 ? 0 : workers) {}

ReadAhead::~ReadAhead() {
    finish();
    if (!pool_) return;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->quitting = true;
    }
    pool_->work.notify_all();
    for (std::thread& t : pool_->threads) t.join();
}

void ReadAhead::set_up() {
    set_up_ = true;
    // Room for each worker's file and the shared ones, beside what the caller needs.
    int room = platform::free_descriptors() - spare_descriptors - static_cast<int>(max_shared);
    unsigned workers =
        std::min<unsigned>(wanted_workers_, room > 0 ? static_cast<unsigned>(room) : 0);
    if (workers <= 1) return;
    try {
        pool_ = std::make_unique<Pool>();
        pool_->caller_block = std::make_unique<Block>();
        for (unsigned i = 0; i < workers; ++i) {
            auto block = std::unique_ptr<Block>(new (std::nothrow) Block);
            if (!block) break;
            Block& mine = *block;
            pool_->blocks.push_back(std::move(block));
            Pool& pool = *pool_;
            pool_->threads.emplace_back([&pool, &mine] { pool.serve(mine); });
        }
    } catch (const std::exception&) {
        // No thread or no memory for one more: the run goes on with those that started.
    }
    if (pool_ && pool_->threads.empty()) pool_.reset();
}

unsigned ReadAhead::workers() {
    if (!set_up_) set_up();
    return pool_ ? static_cast<unsigned>(pool_->threads.size()) : 0;
}

void ReadAhead::start(PathSource source) {
    if (!set_up_) set_up();
    source_ = std::move(source);
    source_ended_ = false;
}

void ReadAhead::fill() {
    Pool& p = *pool_;
    // head and tail change only on this thread; the workers read them under the lock.
    const std::uint64_t tail = p.tail;
    if (source_ended_ || p.tail - p.head > depth - batch) return;
    std::uint64_t end = tail;
    std::size_t bytes = bytes_;
    // Wakes as many idle workers as the new jobs keep busy, not all of them.
    auto hand_over = [&] {
        std::lock_guard<std::mutex> lock(p.mutex);
        auto jobs = static_cast<unsigned>(end - p.tail);
        p.tail = end;
        for (unsigned n = std::min(p.idle, (jobs + claim_batch - 1) / claim_batch); n > 0; --n) {
            p.work.notify_one();
        }
    };
    while (end - p.head < depth && bytes < path_bytes) {
        // A job past the tail is the caller's alone.
        Pool::Job& job = p.at(end);
        bool wanted = false;
        if (!source_(job.path, job.open_path, wanted)) {
            source_ended_ = true;
            break;
        }
        job.state = wanted ? Pool::State::queued : Pool::State::done;
        job.result = FileCount{};
        job.lacked = false;
        job.counted.store(0, std::memory_order_relaxed);
        job.size.store(0, std::memory_order_relaxed);
        bytes += job.path.size() + job.open_path.size() * sizeof(platform::path_char);
        ++end;
        if ((end - tail) % batch == 0) {
            bytes_ = bytes;
            hand_over();
        }
    }
    bytes_ = bytes;
    if (end != p.tail) hand_over();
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
    std::unique_lock<std::mutex> lock(p.mutex);
    if (p.head == p.tail) return false;
    Pool::Job& job = p.at(p.head);
    Progress* watcher = files_.progress();
    bool watching = false;  // the watcher has begun this file while the caller waits for it
    for (;;) {
        const Pool::State state = job.state;
        if (state == Pool::State::done) {
            count = job.result;
            break;
        }
        if ((state == Pool::State::in_turn || (state == Pool::State::queued && p.short_of_files)) &&
            !p.holds_files()) {
            // An open ahead lacked descriptors or memory: the caller opens this file, and every
            // later one, in its turn, once the workers hold no file.
            p.claim = std::max(p.claim, p.head + 1);
            job.state = Pool::State::working;
            lock.unlock();
            if (watching) watcher->end();
            watching = false;
            {
                ProgressScope in_turn(watcher, job.path);
                count = files_.count_file(job.open_path.c_str());
            }
            lock.lock();
            break;
        }
        if (watcher != nullptr && !watching) {
            watcher->begin(job.path);
            watching = true;
        }
        // Rather than wait, the caller works as a worker does: its own file when its turn came
        // before a worker took it, a window of a shared file, or the next file.
        if (Pool::Shared* s = p.window_to_count()) {
            p.help_window(*s, *p.caller_block, lock);
        } else if ((state == Pool::State::queued && !p.short_of_files) || p.job_to_take()) {
            p.help(*p.caller_block, lock);
        } else if (watcher == nullptr) {
            p.taken.wait(lock);
        } else {
            p.taken.wait_for(lock, progress_interval);
        }
        if (watching) {
            watcher->advance(job.counted.load(std::memory_order_relaxed),
                             job.size.load(std::memory_order_relaxed));
        }
    }
    if (watching) watcher->end();
    path.swap(job.path);
    bytes_ -= path.size() + job.open_path.size() * sizeof(platform::path_char);
    ++p.head;
    // The jobs done after it are taken too while the lock is held, so the caller does not take
    // it again for each of them.
    // The strings go round between the ring and here: nothing is allocated for them again.
    ready_count_ = 0;
    ready_at_ = 0;
    while (p.head < p.tail && ready_count_ < ready_.size() &&
           p.at(p.head).state == Pool::State::done) {
        Pool::Job& done = p.at(p.head);
        auto& [ready_path, ready_result] = ready_[ready_count_++];
        ready_path.swap(done.path);
        ready_result = done.result;
        bytes_ -= ready_path.size() + done.open_path.size() * sizeof(platform::path_char);
        ++p.head;
    }
    // A job not wanted is done before any worker reaches it: the workers start past it.
    p.claim = std::max(p.claim, p.head);
    return true;
}

void ReadAhead::finish() {
    source_ended_ = true;
    source_ = nullptr;
    if (!pool_) return;
    Pool& p = *pool_;
    std::unique_lock<std::mutex> lock(p.mutex);
    p.stopping = true;
    p.give_up = true;
    p.work.notify_all();
    p.taken.wait(lock, [&p] {
        return p.working == 0 && std::none_of(p.shared.begin(), p.shared.end(),
                                              [](const Pool::Shared& s) { return s.busy > 0; });
    });
    // Shared files whose windows were given up between two of them.
    for (Pool::Shared& s : p.shared) {
        if (!s.active) continue;
        platform::close_file(s.file);
        s.active = false;
    }
    p.head = p.claim = p.tail;
    bytes_ = 0;
    ready_count_ = 0;
    ready_at_ = 0;
    p.stopping = false;
    p.give_up = false;
    p.short_of_files = false;
}

}  // namespace count
