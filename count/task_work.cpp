// What a thread does with a task of the workers' schedule: open, read and count, unlocked.
#include "count/task_work.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace count {

namespace {

using Point = ScheduleSeam::Point;
using Task = Schedule::Task;
using Ring = Schedule::Ring;

// Counts the bytes of a job as they are counted, for the caller's progress watcher; and, on the
// caller's thread, tells the watcher how the head goes.
class JobSink final : public BlockSink {
  public:
    JobSink(Job& job, const TaskSetting& setting) : job_(job), setting_(setting) {}
    void counted(std::int64_t, std::int64_t bytes) override {
        job_.counted.fetch_add(bytes, std::memory_order_relaxed);
        if (setting_.watcher != nullptr) show_progress(*setting_.watcher, *setting_.head);
    }

  private:
    Job& job_;
    const TaskSetting& setting_;
};

enum class Outcome { counted, lacked, passed_on, held };

// A file this big takes long enough to read that what is counted before it is handed over first.
constexpr std::int64_t long_read = 1 << 20;

// Opens and counts job `j` of `claim` into its result, or shares it. Given `held`, a file whose
// first bytes are not cached yet is left open there instead, uncounted. `before_a_long_read` is
// called before a file of long_read bytes or more is read.
template <class BeforeALongRead>
Outcome count_job(Schedule::Claim& claim, std::uint64_t j, Job& job, const TaskSetting& setting,
                  TaskOwner& owner, platform::file_id* held, BeforeALongRead&& before_a_long_read) {
    // After a stop nothing more is opened: what is left is given up.
    if (setting.stop.stop_requested()) {
        job.result = FileCount{};
        return Outcome::counted;
    }
    owner.reached(Point::opening, j);
    platform::opened_file opened;
    int error = 0;
    switch (platform::open_regular_file(job.open_path.c_str(), opened, error)) {
        case platform::open_status::not_a_file:
            job.result = FileCount{};
            return Outcome::counted;
        case platform::open_status::failed:
            return Outcome::lacked;
        case platform::open_status::opened:
            break;
    }
    job.size.store(opened.size, std::memory_order_relaxed);
    // A big file that can be read at any offset is counted in windows, side by side.
    if (opened.size >= split_size && platform::can_seek(opened.file)) {
        switch (owner.share(claim, j, opened.size, opened.file)) {
            case Schedule::Sharing::shared:
                owner.reached(Point::shared, j);
                return Outcome::passed_on;
            case Schedule::Sharing::parked:  // to be opened again once a place is free
                platform::close_file(opened.file);
                owner.reached(Point::parked, j);
                return Outcome::passed_on;
            case Schedule::Sharing::stopped:
                break;
        }
        platform::close_file(opened.file);
        job.result = FileCount{};  // the listing has stopped
        return Outcome::counted;
    }
    if (opened.size >= long_read) before_a_long_read();
    JobSink sink(job, setting);
    const SpanCount span = count_span(
        opened.file, held != nullptr ? Reading::in_sequence_if_cached : Reading::in_sequence, 0,
        to_the_end, setting.buffer->span(), setting.stop, &sink, opened.size);
    if (span.uncached) {
        *held = opened.file;
        return Outcome::held;
    }
    platform::close_file(opened.file);
    job.result = FileCount::of_whole(span);
    return Outcome::counted;
}

// A file set aside, open, while its data is read in, until it is counted.
struct Held {
    std::uint64_t job = 0;
    platform::file_id file{};
};

// Counts the jobs of `claim` one after the other, sharing the big ones. Files whose data is not
// cached yet are set aside, up to setting.held_most of them, and counted after the others (or
// when room must be made), before anything is handed over: none is held once the task is done.
// The results are handed over together, or as soon as the caller waits for one of them.
void count_jobs(Schedule::Claim& claim, Ring& jobs, const TaskSetting& setting, TaskOwner& owner) {
    const std::uint64_t first = claim.first();
    const unsigned held_most = std::min(setting.held_most, max_held);
    // Counted and not yet handed over: bit k for job first + k; and those whose open lacked.
    std::uint64_t counted = 0;
    std::uint64_t lacked = 0;
    std::array<Held, max_held> held{};
    unsigned holding = 0;
    auto hand_over = [&] {
        owner.reached(Point::reporting, first);
        owner.hand_over(claim, first, counted, lacked);
        counted = lacked = 0;
        owner.reached(Point::reported, first);
    };
    // What is counted does not wait behind a long read.
    auto before_a_long_read = [&] {
        if ((counted | lacked) != 0) hand_over();
    };
    auto count_held = [&](unsigned k) {
        Job& job = jobs.payload(held[k].job);
        if (job.size.load(std::memory_order_relaxed) >= long_read) before_a_long_read();
        JobSink sink(job, setting);
        job.result = FileCount::of_whole(
            count_span(held[k].file, Reading::in_sequence, 0, to_the_end, setting.buffer->span(),
                       setting.stop, &sink, job.size.load(std::memory_order_relaxed)));
        platform::close_file(held[k].file);
        counted |= std::uint64_t{1} << (held[k].job - first);
        std::copy(held.begin() + k + 1, held.begin() + holding, held.begin() + k);  // in order
        --holding;
    };
    for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
        const std::uint64_t bit = std::uint64_t{1} << (j - first);
        Held aside{j};
        if (holding == held_most && held_most > 0) count_held(0);  // the oldest, to make room
        switch (count_job(claim, j, jobs.payload(j), setting, owner,
                          held_most > 0 ? &aside.file : nullptr, before_a_long_read)) {
            case Outcome::counted:
                counted |= bit;
                break;
            case Outcome::lacked:
                lacked |= bit;
                break;
            case Outcome::held:
                held[holding++] = aside;
                owner.reached(Point::held, j);
                break;
            case Outcome::passed_on:
                break;
        }
        const std::uint64_t awaited = owner.awaited();
        if (awaited >= first && awaited <= j) {
            for (unsigned k = 0; k < holding; ++k) {
                if (held[k].job == awaited) count_held(k);
            }
            if (((counted | lacked) >> (awaited - first) & 1) != 0) hand_over();
        }
    }
    while (holding > 0) count_held(0);
    hand_over();
}

// Counts the window, or the rest, of a shared file that `task` holds, through a handle of its own.
void count_window(const Task& task, Ring& jobs, const TaskSetting& setting, TaskOwner& owner) {
    Job& job = jobs.payload(task.job);
    const bool rest = task.kind == Task::Kind::rest;
    if (rest) owner.reached(Point::rest, task.job);
    platform::file_id reader{};
    int error = 0;
    const platform::open_status opened = platform::open_reader(task.file, reader, error);
    SpanCount span;
    if (opened == platform::open_status::opened) {
        JobSink sink(job, setting);
        span = count_span(reader, Reading::at_offsets, task.window.begin,
                          rest ? to_the_end : task.window.limit, setting.buffer->span(),
                          setting.stop, &sink);
        platform::close_reader(task.file, reader);
    } else {
        span.error = error;
    }
    owner.counted(task, span, opened == platform::open_status::failed);
}

}  // namespace

void show_progress(Progress& watcher, const Job& head) {
    const std::int64_t counted = head.counted.load(std::memory_order_relaxed);
    const std::int64_t size = head.size.load(std::memory_order_relaxed);
    // Not yet opened: nothing to show of it.
    if (counted != 0 || size != 0) watcher.advance(counted, size);
}

void count_task(Task& task, Ring& jobs, const TaskSetting& setting, TaskOwner& owner) {
    if (task.kind == Task::Kind::jobs) {
        count_jobs(task.claim, jobs, setting, owner);
    } else {
        count_window(task, jobs, setting, owner);
    }
}

}  // namespace count
