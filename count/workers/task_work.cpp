// What a thread does with a task of the workers' schedule: open, read and count, unlocked.
#include "count/workers/task_work.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "count/cache_sparing.h"
#include "count/read_plan.h"
#include "count/read_policy.h"
#include "platform/descriptor_tables.h"
#include "platform/mapped_count.h"

namespace count {

namespace {

using Point = ScheduleSeam::Point;
using Task = Schedule::Task;
using Ring = Schedule::Ring;

// Adds the bytes of a job as they are counted to its progress, for the caller's watcher; and, on
// the caller's thread, tells the watcher how the head goes.
class ProgressSink final : public BlockSink {
  public:
    ProgressSink(JobProgress& progress, const TaskSetting& setting)
        : progress_(progress), setting_(setting) {}
    void counted(std::int64_t, std::int64_t bytes) override {
        progress_.bytes.fetch_add(bytes, std::memory_order_relaxed);
        if (setting_.watcher != nullptr) show_progress(*setting_.watcher, *setting_.head);
    }

  private:
    JobProgress& progress_;
    const TaskSetting& setting_;
};

// What became of one job of a claim.
enum class Outcome { done, ran_short, passed_on, set_aside };

// Counts `file` of `job` from its start as `how` says, closes it and keeps the count; or, where a
// first read only if cached found its data not cached yet, leaves it open and uncounted: false.
bool count_whole(Job& job, platform::owned_file& file, const ReadPlan& how,
                 const TaskSetting& setting) {
    ProgressSink sink(job.progress, setting);
    const SpanCount span =
        count_planned(file.get(), how, job.progress.size.load(std::memory_order_relaxed),
                      setting.buffer->span(), setting.stop, &sink);
    if (span.uncached) return false;  // left open, set aside
    file = platform::owned_file();
    job.result = FileCount::of_whole(span);
    return true;
}

// A file set aside, open, while its data is read in, until it is counted.
struct SetAside {
    std::uint64_t job = 0;
    platform::opened_file opened;  // as it was opened
    platform::owned_file file;     // opened.file, closed as it goes unless counted first
};

// Opens and counts job `j` of `claim` into its result, or shares it. Given `aside`, a file whose
// first bytes are not cached yet is left open there instead, uncounted, its `job` set by the
// caller. `before_a_long_read` is called before a file of SharingPolicy::long_read bytes or more is
// read.
template <class BeforeALongRead>
Outcome count_job(Schedule::Claim& claim, std::uint64_t j, Job& job, const TaskSetting& setting,
                  PoolSide& owner, SetAside* aside, BeforeALongRead&& before_a_long_read) {
    // After a stop nothing more is opened: what is left is given up.
    if (setting.stop.stop_requested()) {
        job.result = FileCount{};
        return Outcome::done;
    }
    owner.reached(Point::opening, j);
    allocation_seam::pass(setting.opening);
    platform::opened_file opened;
    int error = 0;
    switch (platform::open_regular_file(job.open_path.c_str(), opened, error)) {
        case platform::open_status::not_a_file:
            job.result = FileCount{};
            return Outcome::done;
        case platform::open_status::failed:
            return Outcome::ran_short;
        case platform::open_status::opened:
            break;
    }
    job.progress.size.store(opened.size, std::memory_order_relaxed);
    const FileFacts facts = facts_of(opened);
    const ReadPlan how = plan(facts, aside != nullptr ? Reader::worker : Reader::helping);
    if (how.share) {
        spare_shared(platform::this_thread_table(), opened.file, opened.size, how.spare_cache);
        // Where the memory has no room for the device's read-ahead (8 MiB here) for each thread,
        // reads bring in what they ask alone: in an 8 MiB cgroup, 4 threads reading ahead in one
        // file were killed for memory, the pages read ahead all locked while they came in.
        if (how.advice == Advice::no_read_ahead) platform::advise_no_read_ahead(opened.file);
        switch (owner.share(claim, j, opened.size, opened.file, plan(facts, Reader::window))) {
            case Schedule::Sharing::shared:
                owner.reached(Point::shared, j);
                return Outcome::passed_on;
            case Schedule::Sharing::parked:  // to be opened again once a place is free
                close_shared_file(platform::this_thread_table(), opened.file);
                owner.reached(Point::parked, j);
                return Outcome::passed_on;
            case Schedule::Sharing::stopped:
                break;
        }
        close_shared_file(platform::this_thread_table(), opened.file);
        job.result = FileCount{};  // the listing has stopped
        return Outcome::done;
    }
    if (opened.size >= SharingPolicy::long_read) before_a_long_read();
    platform::owned_file file(opened.file);
    if (!count_whole(job, file, how, setting)) {
        aside->opened = opened;
        aside->file = std::move(file);
        return Outcome::set_aside;
    }
    return Outcome::done;
}

// Counts the jobs of `claim` one after the other, sharing the big ones. Files whose data is not
// cached yet are set aside, up to setting.aside_most of them, and counted after the others (or
// when room must be made), before anything is handed over: none is set aside once the task is
// done. The results are handed over together, or as soon as the caller waits for one of them.
void count_jobs(Schedule::Claim& claim, Ring& jobs, const TaskSetting& setting, PoolSide& owner) {
    const std::uint64_t first = claim.first();
    const unsigned aside_most = std::min(setting.aside_most, max_aside);
    // Done and not yet handed over: bit k for job first + k; and those whose open ran short.
    std::uint64_t done = 0;
    std::uint64_t ran_short = 0;
    std::array<SetAside, max_aside> aside{};
    unsigned holding = 0;
    auto hand_over = [&] {
        owner.reached(Point::reporting, first);
        owner.hand_over(claim, first, done, ran_short);
        done = ran_short = 0;
        owner.reached(Point::reported, first);
    };
    // What is done does not wait behind a long read.
    auto before_a_long_read = [&] {
        if ((done | ran_short) != 0) hand_over();
    };
    auto count_aside = [&](unsigned k) {
        SetAside taken = std::move(aside[k]);
        Job& job = jobs.payload(claim, taken.job);
        if (job.progress.size.load(std::memory_order_relaxed) >= SharingPolicy::long_read) {
            before_a_long_read();
        }
        std::move(aside.begin() + k + 1, aside.begin() + holding, aside.begin() + k);  // in order
        --holding;
        // Its data has been read in meanwhile: read as it comes.
        ReadPlan how = plan(facts_of(taken.opened), Reader::helping);
        count_whole(job, taken.file, how, setting);
        done |= std::uint64_t{1} << (taken.job - first);
    };
    try {
        for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
            const std::uint64_t bit = std::uint64_t{1} << (j - first);
            SetAside next{j, {}, {}};
            if (holding == aside_most && aside_most > 0) count_aside(0);  // the oldest, for room
            switch (count_job(claim, j, jobs.payload(claim, j), setting, owner,
                              aside_most > 0 ? &next : nullptr, before_a_long_read)) {
                case Outcome::done:
                    done |= bit;
                    break;
                case Outcome::ran_short:
                    ran_short |= bit;
                    break;
                case Outcome::set_aside:
                    aside[holding++] = std::move(next);
                    owner.reached(Point::set_aside, j);
                    break;
                case Outcome::passed_on:
                    break;
            }
            const std::uint64_t awaited = owner.awaited();
            if (awaited >= first && awaited <= j) {
                for (unsigned k = 0; k < holding; ++k) {
                    if (aside[k].job == awaited) count_aside(k);
                }
                if (((done | ran_short) >> (awaited - first) & 1) != 0) hand_over();
            }
        }
        while (holding > 0) count_aside(0);
    } catch (...) {
        // Memory ran short: every job of the claim not done goes to the caller in turn (the files
        // set aside are closed as `aside` goes, before the task is counted as ended).
        for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
            const std::uint64_t bit = std::uint64_t{1} << (j - first);
            if ((done & bit) == 0) ran_short |= bit;
        }
        owner.hand_over(claim, first, done, ran_short);
        throw;
    }
    hand_over();
}

// Counts the window, or the rest, of a shared file that `task` holds, through a reader of its
// first handle (on POSIX the first handle itself, on Windows a handle reopened from it), as the
// window reader's row of the file's plan says (kept with the shared file).
void count_window(const Task& task, const TaskSetting& setting, PoolSide& owner) {
    const bool rest = task.kind == Task::Kind::rest;
    if (rest) owner.reached(Point::rest, task.job);
    // The first handle, or this thread's duplicate of it where it lives in another's table: the
    // one it kept from its last window of the file, or a new one, kept for the next.
    Borrowed own;  // where the thread keeps none: given back as the window ends
    struct GiveBack {
        Borrowed& borrowed;
        ~GiveBack() { give_back(borrowed); }
    } give_back_own{own};
    Borrowed& kept = setting.borrowed != nullptr ? *setting.borrowed : own;
    platform::file_id first{};
    platform::file_id reader{};
    int error = 0;
    platform::open_status opened = platform::open_status::failed;
    try {
        allocation_seam::pass(AllocationSite::open_window);
        if (kept.held && kept.job == task.job && kept.table == task.home &&
            kept.file == task.file) {
            first = kept.handle;
            opened = platform::open_status::opened;
        } else {
            give_back(kept);
            opened = platform::borrow_handle(task.file, task.home, first, error);
            if (opened == platform::open_status::opened) {
                kept = Borrowed{true, task.job, task.home, task.file, first};
            }
        }
        if (opened == platform::open_status::opened) {
            opened = platform::open_reader(first, reader, error);
        }
    } catch (...) {
        owner.window_done(task, SpanCount{}, true);  // the file goes to the caller in turn
        throw;
    }
    SpanCount span;
    if (opened == platform::open_status::opened) {
        note_shared_ahead(task.home, task.file, reader, task.window.begin,
                          rest ? to_the_end : task.window.begin + task.window.limit);
        try {
            // The reader goes back as the count ends, however it ends.
            const struct Lent {
                platform::file_id first, reader;
                ~Lent() { platform::close_reader(first, reader); }
            } lent{first, reader};
            ProgressSink sink(*task.progress, setting);
            span = count_span(reader, task.reading, task.window.begin,
                              rest ? to_the_end : task.window.limit, setting.buffer->span(),
                              setting.stop, &sink);
        } catch (...) {
            owner.window_done(task, SpanCount{}, true);
            throw;
        }
        // A spared file's pages are dropped behind the windows still read: when this window was
        // handed out, every window more than WindowPlan::ahead before it had been summed. After
        // the rest, every window has been.
        const std::int64_t behind =
            std::int64_t{WindowPlan::ahead - 1} * SharingPolicy::window_bytes;
        drop_shared_before(task.home, task.file, first,
                           rest ? to_the_end : task.window.begin - behind);
    } else {
        span.error = error;
    }
    owner.window_done(task, span, opened == platform::open_status::failed);
}

}  // namespace

void give_back(Borrowed& borrowed) {
    if (!borrowed.held) return;
    borrowed.held = false;
    platform::return_handle(borrowed.file, borrowed.table, borrowed.handle);
}

void show_progress(Progress& watcher, const JobProgress& progress) {
    const std::int64_t bytes = progress.bytes.load(std::memory_order_relaxed);
    const std::int64_t size = progress.size.load(std::memory_order_relaxed);
    // Not yet opened: nothing to show of it.
    if (bytes != 0 || size != 0) watcher.advance(bytes, size);
}

void count_task(Task& task, Ring& jobs, const TaskSetting& setting, PoolSide& owner) {
    if (task.kind == Task::Kind::jobs) {
        count_jobs(task.claim, jobs, setting, owner);
    } else {
        count_window(task, setting, owner);
    }
}

}  // namespace count
