// Who counts what next, among the workers and the caller: the jobs of a listing, and the windows of
// the files shared among them.
#include "count/workers/schedule.h"

#include <algorithm>

namespace count {

// Both lists get their full room here, so the later push_back and insert calls allocate nothing.
// The free places are pushed highest first and taken from the back: with three places the list is
// 2, 1, 0, and place 0 goes out first. A limit of zero is raised to one.
Schedule::Schedule(unsigned depth, unsigned max_shared)
    : jobs_(depth), max_shared_(max_shared > 0 ? max_shared : 1), shared_(max_shared_) {
    free_.reserve(max_shared_);
    active_.reserve(max_shared_);
    for (unsigned i = max_shared_; i > 0; --i) free_.push_back(i - 1);
}

Schedule::~Schedule() {
    for (unsigned index : active_) jobs_.complete_shared(shared_[index].owner);
}

// Claims a part of one shared file, its windows before its rest, or returns an empty task when
// neither waits. The claim is recorded in the plan at once, so a task handed out has to be
// reported through window_done or window_ran_short.
Schedule::Task Schedule::shared_task(unsigned index) {
    Task task;
    WindowPlan& plan = shared_[index].plan;
    if (plan.window_waiting()) {
        task.kind = Task::Kind::window;
        task.window = plan.claim_window();
    } else if (plan.rest_waiting()) {
        task.kind = Task::Kind::rest;
        task.window.begin = plan.claim_rest();
    } else {
        return task;
    }
    Shared& s = shared_[index];
    task.shared_file = index;
    task.job = s.job;
    task.progress = &jobs_.payload(s.owner, s.job).progress;
    task.file = s.file;
    task.home = s.home;
    task.reading = s.reading;
    return task;
}

// Files already shared come first, the earliest in the listing before the others, then a parked
// job, then new ones. After a shortage only the parts of shared files are given out, as they need
// no new place in the ring.
Schedule::Task Schedule::for_worker() {
    Task task;
    if (stopped_) return task;
    for (unsigned index : active_) {
        task = shared_task(index);
        if (task) return task;
    }
    if (short_of_files_) return task;
    if (parked_may_go()) {
        task.claim = jobs_.claim_parked();
        task.kind = Task::Kind::jobs;
        return task;
    }
    // The fewer jobs wait, the smaller the claim: below twice max_claim a worker takes a single
    // job, which leaves the others some near the end.
    const auto waiting = static_cast<unsigned>(std::min<std::uint64_t>(jobs_.unclaimed(), 1024));
    task.claim = jobs_.claim(std::clamp(waiting / max_claim, 1u, max_claim));
    if (!task.claim.empty()) task.kind = Task::Kind::jobs;
    return task;
}

Schedule::Task Schedule::for_caller() {
    Task task;
    if (stopped_ || jobs_.empty()) return task;
    const std::uint64_t head = jobs_.head();
    const Ring::State state = jobs_.state(head);
    // A parked head is claimed only when a place is free; otherwise share would just park it
    // again.
    if (!short_of_files_ && (state == Ring::State::queued ||
                             (state == Ring::State::parked && active_.size() < max_shared_))) {
        task.claim = jobs_.claim_head();
        task.kind = Task::Kind::jobs;
        return task;
    }
    for (unsigned index : active_) {
        WindowPlan& plan = shared_[index].plan;
        // The rest may take as long as the file grows: only the head's own.
        if (plan.window_waiting() || (shared_[index].job == head && plan.rest_waiting())) {
            return shared_task(index);
        }
    }
    return task;
}

// Follows the conditions of for_worker, but counts jobs, of which one claim may take several.
std::size_t Schedule::waiting() const {
    if (stopped_) return 0;
    std::size_t n = short_of_files_ ? 0 : jobs_.unclaimed();
    if (!short_of_files_ && parked_may_go()) n += jobs_.parked();
    for (unsigned index : active_) {
        const WindowPlan& plan = shared_[index].plan;
        n += plan.windows_waiting() + (plan.rest_waiting() ? 1 : 0);
    }
    return n;
}

// Only Sharing::shared hands the file over to the schedule. On stopped the claim is untouched; on
// parked the job is back in the ring and the file stays with the calling thread.
Schedule::Sharing Schedule::share(Claim& claim, std::uint64_t job, std::int64_t size,
                                  std::int64_t window_bytes, platform::file_id file,
                                  platform::descriptor_table home, const ReadPlan& reading) {
    if (stopped_) return Sharing::stopped;
    if (active_.size() >= max_shared_) {
        jobs_.park(claim, job);
        return Sharing::parked;
    }
    // Each place is either free or active, so the test above guarantees a free one.
    const unsigned index = free_.back();
    free_.pop_back();
    Shared& s = shared_[index];
    s.owner = jobs_.share(claim, job);
    s.job = job;
    s.plan = WindowPlan(size, window_bytes);
    s.file = file;
    s.home = home;
    s.reading = reading;
    // Keeps active_ in listing order, on which the searches for a task rely: job 5 goes between 3
    // and 9.
    auto later = std::find_if(active_.begin(), active_.end(),
                              [&](unsigned other) { return shared_[other].job > job; });
    active_.insert(later, index);
    return Sharing::shared;
}

// The shortage lasts until reset, so no later job is claimed by a worker in this listing.
void Schedule::ran_short(Claim& claim, std::uint64_t job) {
    jobs_.leave_in_turn(claim, job);
    short_of_files_ = true;
}

bool Schedule::window_done(const Task& task, const SpanCount& count) {
    WindowPlan& plan = shared_[task.shared_file].plan;
    if (task.kind == Task::Kind::rest) {
        plan.add_rest(count);
    } else {
        plan.add_window(task.window.index, count);
    }
    return plan.finished();
}

bool Schedule::window_ran_short(const Task& task) {
    WindowPlan& plan = shared_[task.shared_file].plan;
    plan.mark_ran_short();
    short_of_files_ = true;
    return plan.finished();
}

// Returns the file's id to the calling thread, as the place may be reused from here on. The result
// is written while the owner's claim still gives access to the job, thus before complete_shared.
platform::file_id Schedule::end_shared(unsigned shared) {
    Shared& s = shared_[shared];
    check_owner(s.plan.finished(), "a shared file ended while it is counted");
    // Given up at a stop, the count is of no use; nobody takes it.
    Job& job = jobs_.payload(s.owner, s.job);
    job.result =
        s.plan.stopped() || s.plan.ran_short() ? FileCount{} : FileCount::of_whole(s.plan.total());
    jobs_.complete_shared(s.owner, s.plan.ran_short());
    active_.erase(std::find(active_.begin(), active_.end(), shared));
    free_.push_back(shared);
    return s.file;
}

void Schedule::stop() {
    stopped_ = true;
    for (unsigned index : active_) shared_[index].plan.stop();
}

// Ends one file per call, since end_shared changes the list being walked; a file whose plan is not
// finished is passed over.
bool Schedule::end_idle(platform::file_id& file, platform::descriptor_table& home) {
    for (unsigned index : active_) {
        if (shared_[index].plan.finished()) {
            home = shared_[index].home;
            file = end_shared(index);
            return true;
        }
    }
    return false;
}

void Schedule::reset(std::uint64_t first) {
    check_owner(active_.empty(), "a listing reset while a file is shared");
    jobs_.reset(first);
    short_of_files_ = false;
    stopped_ = false;
}

}  // namespace count
