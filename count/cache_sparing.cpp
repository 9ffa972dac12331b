// Sparing the page cache while a file larger than the memory at hand is counted.
#include "count/cache_sparing.h"

#include <algorithm>
#include <mutex>

#include "count/span_count.h"
#include "platform/page_cache.h"

namespace count {

bool CacheSparing::begin(platform::file_id file, std::int64_t size, bool spare) {
    file_ = file;
    size_ = size;
    sparing_ = false;
    runs_count_ = 0;
    dropped_to_.store(0, std::memory_order_relaxed);
    if (!spare) return false;
    sparing_ = note(0, size, file);
    return sparing_;
}

void CacheSparing::note_ahead(std::int64_t begin, std::int64_t end, platform::file_id via) {
    if (!sparing_ || begin >= size_ - notice_ahead) return;
    begin = (begin + notice_ahead) / platform::least_page * platform::least_page;
    end = end == to_the_end ? size_ : std::min(end + notice_ahead, size_);
    if (begin >= end) return;
    note(begin, end, via);
}

bool CacheSparing::note(std::int64_t begin, std::int64_t end, platform::file_id via) {
    const std::int64_t cached = platform::cached_bytes(via, begin, end);
    if (cached < 0) return false;
    if (cached == 0) return true;
    const std::int64_t length = end - begin;
    if (cached >= length || length <= platform::least_page) {
        add_run(begin, end);
        return true;
    }
    // Halves on page boundaries, so that a run found is whole pages.
    const std::int64_t middle = begin + (length / 2 + platform::least_page - 1) /
                                            platform::least_page * platform::least_page;
    // A half the system cannot tell of is taken as cached: nothing of it is dropped.
    if (!note(begin, middle, via)) add_run(begin, middle);
    if (!note(middle, end, via)) add_run(middle, end);
    return true;
}

void CacheSparing::add_run(std::int64_t begin, std::int64_t end) {
    // The runs it touches, [first, last), become one with it; else it goes in at `first`.
    std::size_t first = 0;
    while (first < runs_count_ && runs_[first].end < begin) ++first;
    std::size_t last = first;
    while (last < runs_count_ && runs_[last].begin <= end) ++last;
    if (last > first) {
        runs_[first] = {std::min(begin, runs_[first].begin), std::max(end, runs_[last - 1].end)};
        std::copy(runs_.begin() + static_cast<std::ptrdiff_t>(last),
                  runs_.begin() + static_cast<std::ptrdiff_t>(runs_count_),
                  runs_.begin() + static_cast<std::ptrdiff_t>(first + 1));
        runs_count_ -= last - first - 1;
        return;
    }
    std::copy_backward(runs_.begin() + static_cast<std::ptrdiff_t>(first),
                       runs_.begin() + static_cast<std::ptrdiff_t>(runs_count_),
                       runs_.begin() + static_cast<std::ptrdiff_t>(runs_count_ + 1));
    runs_[first] = {begin, end};
    if (++runs_count_ <= max_runs) return;
    // The gap that is least (the last of the least) is kept cached.
    std::size_t closest = 0;
    for (std::size_t k = 1; k + 1 < runs_count_; ++k) {
        if (runs_[k + 1].begin - runs_[k].end <= runs_[closest + 1].begin - runs_[closest].end) {
            closest = k;
        }
    }
    runs_[closest].end = runs_[closest + 1].end;
    std::copy(runs_.begin() + static_cast<std::ptrdiff_t>(closest + 2),
              runs_.begin() + static_cast<std::ptrdiff_t>(runs_count_),
              runs_.begin() + static_cast<std::ptrdiff_t>(closest + 1));
    --runs_count_;
}

void CacheSparing::drop(std::int64_t begin, std::int64_t end, platform::file_id via) const {
    std::int64_t at = begin;
    for (std::size_t k = 0; k < runs_count_ && at < end; ++k) {
        const Run& run = runs_[k];
        if (run.end <= at) continue;
        if (run.begin >= end) break;
        if (run.begin > at) platform::drop_cached(via, at, run.begin);
        at = run.end;
    }
    if (at < end) platform::drop_cached(via, at, end);
}

void CacheSparing::drop_before(std::int64_t before, platform::file_id via) {
    if (!sparing_ || before <= 0) return;
    const std::int64_t to = before == to_the_end ? before : before - before % drop_step;
    std::int64_t from = dropped_to_.load(std::memory_order_relaxed);
    do {
        if (to <= from) return;
    } while (!dropped_to_.compare_exchange_weak(from, to, std::memory_order_relaxed));
    // At the end the whole file once more: read-ahead around a mapped page may have read in pages
    // of a step dropped already. The cache passes over what it does not hold quickly.
    drop(to == to_the_end ? 0 : from, to, via);
}

namespace {

// The shared files spared: 16 shared at once, and room for those about to be.
struct SharedSparing {
    platform::descriptor_table home{};
    platform::file_id file{};
    bool used = false;
    CacheSparing sparing;
};
constexpr std::size_t shared_slots = 32;
std::mutex shared_mutex;
constinit std::array<SharedSparing, shared_slots> shared_sparing{};
std::atomic<std::size_t> shared_count{0};  // slots used; read unlocked only to skip the search

// The slot of `file` of table `home`, or null.
SharedSparing* find_locked(platform::descriptor_table home, platform::file_id file) {
    for (SharedSparing& slot : shared_sparing) {
        if (slot.used && slot.home == home && slot.file == file) return &slot;
    }
    return nullptr;
}

SharedSparing* find(platform::descriptor_table home, platform::file_id file) {
    if (shared_count.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(shared_mutex);
    return find_locked(home, file);
}

void forget(SharedSparing* slot) {
    std::lock_guard<std::mutex> lock(shared_mutex);
    slot->used = false;
    shared_count.fetch_sub(1, std::memory_order_release);
}

}  // namespace

void spare_shared(platform::descriptor_table home, platform::file_id file, std::int64_t size,
                  bool spare) {
    if (SharedSparing* left = find(home, file)) forget(left);
    if (!spare) return;
    SharedSparing* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        for (SharedSparing& s : shared_sparing) {
            if (!s.used) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) return;
        slot->used = true;
        slot->home = home;
        slot->file = file;
        shared_count.fetch_add(1, std::memory_order_release);
    }
    // The file is this thread's alone until it is shared, and so is its slot.
    if (!slot->sparing.begin(file, size, true)) forget(slot);
}

// Several workers read a shared file at once: its notes and drops are made under the lock, one at
// a time (a few calls to the system each, that wait for no one).
void note_shared_ahead(platform::descriptor_table home, platform::file_id file,
                       platform::file_id via, std::int64_t begin, std::int64_t end) {
    if (shared_count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(shared_mutex);
    if (SharedSparing* slot = find_locked(home, file)) slot->sparing.note_ahead(begin, end, via);
}

void drop_shared_before(platform::descriptor_table home, platform::file_id file,
                        platform::file_id via, std::int64_t before) {
    if (shared_count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(shared_mutex);
    if (SharedSparing* slot = find_locked(home, file)) slot->sparing.drop_before(before, via);
}

void close_shared_file(platform::descriptor_table home, platform::file_id file) {
    if (shared_count.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(shared_mutex);
        if (SharedSparing* slot = find_locked(home, file)) {
            slot->sparing.drop_before(to_the_end);
            slot->used = false;
            shared_count.fetch_sub(1, std::memory_order_release);
        }
    }
    platform::close_file(file);
}

}  // namespace count
