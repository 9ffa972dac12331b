// Who counts what next, without I/O or threads: windows of the earliest shared file first, the
// caller only ever the head or a window, descriptors running short, stops, and the wake-ups.
#include "count/workers/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using count::Schedule;
using count::SpanCount;
using Kind = Schedule::Task::Kind;
using State = Schedule::Ring::State;
using Sharing = Schedule::Sharing;

constexpr std::int64_t window = 100;

// Pushes one job a letter: 'q' queued, '-' left out.
void push(Schedule& s, const std::string& jobs) {
    for (char c : jobs) s.jobs().push(c == 'q');
}

// Claims the next job for a worker, alone (few wait: a share of one), and shares it as a file of
// `windows` windows.
void share(Schedule& s, std::uint64_t job, int windows) {
    Schedule::Task task = s.for_worker();
    ASSERT_EQ(task.kind, Kind::jobs);
    ASSERT_EQ(task.claim.first(), job);
    ASSERT_EQ(s.share(task.claim, job, windows * window, window, {}), Sharing::shared);
    EXPECT_TRUE(task.claim.empty());
}

// Reports a window or rest counted in full, ending its file when that finishes it.
void report(Schedule& s, const Schedule::Task& task, std::int64_t newlines = 1) {
    SpanCount count{newlines, window};
    if (task.kind == Kind::rest) count.ended = true;
    if (s.window_done(task, count)) s.end_shared(task.shared_file);
}

TEST(Schedule, WorkersTakeTheWindowsOfTheEarliestSharedFileFirstThenJobs) {
    Schedule s(64);
    push(s, "qqqq");
    // Jobs 0, 1 and 2 claimed by three workers, alone; 0 and 2 shared, in the other order.
    Schedule::Task a = s.for_worker();
    Schedule::Task b = s.for_worker();
    Schedule::Task c = s.for_worker();
    ASSERT_EQ(a.claim.first(), 0u);
    ASSERT_EQ(b.claim.first(), 1u);
    ASSERT_EQ(c.claim.first(), 2u);
    ASSERT_EQ(s.share(c.claim, 2, 4 * window, window, {}), Sharing::shared);
    ASSERT_EQ(s.share(a.claim, 0, 2 * window, window, {}), Sharing::shared);
    s.jobs().complete(b.claim, 1);
    // Job 0's windows come first, then job 2's, then the queued job 3, then nothing.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
    std::vector<Schedule::Task> held;
    for (;;) {
        Schedule::Task task = s.for_worker();
        if (task.kind != Kind::window) {
            ASSERT_EQ(task.kind, Kind::jobs);
            EXPECT_EQ(task.claim.first(), 3u);
            s.jobs().complete(task.claim, 3);
            break;
        }
        windows.emplace_back(task.job, task.window.index);
        held.push_back(std::move(task));
    }
    EXPECT_EQ(windows, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                           {0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));
    EXPECT_FALSE(s.for_worker());
    // Once job 0's windows are summed its rest waits, before job 2's.
    report(s, held[1]);
    report(s, held[0]);
    Schedule::Task rest = s.for_worker();
    ASSERT_EQ(rest.kind, Kind::rest);
    EXPECT_EQ(rest.job, 0u);
    EXPECT_EQ(rest.window.begin, 2 * window);
    report(s, rest);
    EXPECT_EQ(s.jobs().state(0), State::done);
    EXPECT_EQ(s.jobs().pushed(0).result, count::FileCount::of(2 + 1 + 1));
    for (std::size_t i = 2; i < held.size(); ++i) report(s, held[i]);
}

TEST(Schedule, TheCallerTakesTheHeadItselfOrAWindowButNeverAnotherJob) {
    Schedule s(64);
    push(s, "qqqqq");
    // The head queued: the caller takes it, and only it.
    Schedule::Task head = s.for_caller();
    ASSERT_EQ(head.kind, Kind::jobs);
    EXPECT_EQ(head.claim.first(), 0u);
    EXPECT_EQ(head.claim.after(0), head.claim.end()) << "the head alone";
    // A worker claims job 1 and shares it; jobs 2 to 4 stay queued.
    Schedule::Task worker = s.for_worker();
    ASSERT_EQ(worker.claim.first(), 1u);
    ASSERT_EQ(s.share(worker.claim, 1, 3 * window, window, {}), Sharing::shared);
    for (std::uint64_t j = worker.claim.first(); j != worker.claim.end();
         j = worker.claim.after(j)) {
        s.jobs().complete(worker.claim, j);
    }
    s.jobs().complete(head.claim, 0);
    s.jobs().take();
    // The head (job 1) is shared: its windows, then its rest, and never job 2, 3 or 4.
    std::vector<Schedule::Task> tasks;
    for (Schedule::Task t = s.for_caller(); t; t = s.for_caller()) {
        ASSERT_EQ(t.kind, Kind::window);
        tasks.push_back(std::move(t));
    }
    EXPECT_EQ(tasks.size(), 3u);
    for (auto& t : tasks) report(s, t);
    Schedule::Task rest = s.for_caller();
    ASSERT_EQ(rest.kind, Kind::rest) << "the rest of the head's own file";
    report(s, rest);
    EXPECT_EQ(s.jobs().state(1), State::done);
    s.jobs().take();
    // Job 2 is the head now, queued: the caller's again.
    Schedule::Task next = s.for_caller();
    ASSERT_EQ(next.kind, Kind::jobs);
    EXPECT_EQ(next.claim.first(), 2u);
    s.jobs().complete(next.claim, 2);
}

TEST(Schedule, TheCallerLeavesTheRestOfALaterSharedFileToTheWorkers) {
    Schedule s(64);
    push(s, "qq");
    Schedule::Task first = s.for_worker();  // job 0, counted by a worker meanwhile
    ASSERT_EQ(first.claim.first(), 0u);
    share(s, 1, 1);
    Schedule::Task w = s.for_caller();
    ASSERT_EQ(w.kind, Kind::window);
    report(s, w);
    // Job 1's rest may take as long as the file grows: not the caller's while job 0 is the head.
    EXPECT_FALSE(s.for_caller());
    Schedule::Task rest = s.for_worker();
    EXPECT_EQ(rest.kind, Kind::rest);
    report(s, rest);
    s.jobs().complete(first.claim, 0);
}

TEST(Schedule, AnOpenShortOfDescriptorsStopsTheOpensAheadButNotTheWindows) {
    Schedule s(64);
    push(s, "qqqq");
    share(s, 0, 3);
    Schedule::Task claim = s.for_worker();
    ASSERT_EQ(claim.kind, Kind::window) << "windows before jobs";
    report(s, claim);
    // Job 1 lacked descriptors.
    Schedule::Task other = s.for_worker();
    ASSERT_EQ(other.kind, Kind::window);
    Schedule::Task jobs;
    jobs.claim = s.jobs().claim(1);
    ASSERT_EQ(jobs.claim.first(), 1u);
    s.ran_short(jobs.claim, 1);
    EXPECT_TRUE(s.short_of_files());
    EXPECT_EQ(s.jobs().state(1), State::in_turn);
    // Windows go on; no job is claimed ahead any more, by a worker or by the caller.
    report(s, other);
    Schedule::Task last = s.for_worker();
    ASSERT_EQ(last.kind, Kind::window);
    report(s, last);
    Schedule::Task rest = s.for_worker();
    ASSERT_EQ(rest.kind, Kind::rest);
    report(s, rest);
    EXPECT_FALSE(s.for_worker()) << "jobs 2 and 3 are queued, but left to their turn";
    s.jobs().take();
    EXPECT_FALSE(s.for_caller()) << "the head is left to the caller in turn, not as a task";
    EXPECT_EQ(s.waiting(), 0u);
}

TEST(Schedule, AWindowShortOfDescriptorsLeavesItsFileInTurn) {
    Schedule s(64);
    push(s, "q");
    share(s, 0, 4);
    Schedule::Task a = s.for_worker();
    Schedule::Task b = s.for_worker();
    EXPECT_FALSE(s.window_ran_short(a)) << "window b is still in flight";
    EXPECT_FALSE(s.for_worker()) << "nothing more of it is handed out";
    report(s, b);
    EXPECT_EQ(s.jobs().state(0), State::in_turn);
    EXPECT_TRUE(s.short_of_files());
}

TEST(Schedule, WaitingCountsWhatCouldBeHandedOut) {
    Schedule s(256);
    push(s, std::string(40, 'q'));
    EXPECT_EQ(s.waiting(), 40u);
    share(s, 0, 100);
    // 39 jobs, and as many windows as may be ahead of the first one not summed.
    EXPECT_EQ(s.waiting(), 39u + count::WindowPlan::ahead);
    std::vector<Schedule::Task> tasks;
    for (unsigned i = 0; i < count::WindowPlan::ahead; ++i) tasks.push_back(s.for_worker());
    EXPECT_EQ(s.waiting(), 39u);
    report(s, tasks[0]);
    EXPECT_EQ(s.waiting(), 40u) << "the first window summed makes room for one more";
    s.stop();
    EXPECT_EQ(s.waiting(), 0u);
    EXPECT_FALSE(s.for_worker());
    EXPECT_FALSE(s.for_caller());
    for (std::size_t i = 1; i < tasks.size(); ++i) report(s, tasks[i]);
    EXPECT_EQ(s.shared_files(), 0u) << "the last window in flight ended it";
}

TEST(Schedule, AtAStopNothingIsSharedAndIdleSharedFilesAreLeftToTheCaller) {
    Schedule s(64);
    push(s, "qq");
    share(s, 0, 4);
    s.stop();
    platform::file_id idle{};
    platform::descriptor_table home = 1;
    EXPECT_TRUE(s.end_idle(idle, home)) << "no window of it is in flight: nobody else ends it";
    EXPECT_EQ(home, platform::common_table) << "the table it was shared from";
    EXPECT_FALSE(s.end_idle(idle, home)) << "ended already";
    EXPECT_EQ(s.jobs().state(0), State::done);
    EXPECT_EQ(s.jobs().pushed(0).result, count::FileCount{}) << "given up";
    Schedule::Task late;
    late.claim = s.jobs().claim(1);
    ASSERT_EQ(late.claim.first(), 1u);
    EXPECT_EQ(s.share(late.claim, 1, 4 * window, window, {}), Sharing::stopped)
        << "the listing has stopped";
    EXPECT_TRUE(late.claim.owns(1)) << "still its claim's";
    s.jobs().complete(late.claim, 1);
}

TEST(Schedule, ABigFileThatFindsEveryPlaceTakenIsParkedAndTakenFirstOnceOneIsFree) {
    Schedule s(64, 1);  // one shared file at a time
    push(s, "qqqq");
    Schedule::Task a = s.for_worker();
    Schedule::Task b = s.for_worker();
    ASSERT_EQ(a.claim.first(), 0u);
    ASSERT_EQ(b.claim.first(), 1u);
    ASSERT_EQ(s.share(a.claim, 0, 2 * window, window, {}), Sharing::shared);
    // Job 1 is big too: no place for it, so it waits closed, the ring's again.
    ASSERT_EQ(s.share(b.claim, 1, 2 * window, window, {}), Sharing::parked);
    EXPECT_TRUE(b.claim.empty());
    EXPECT_EQ(s.jobs().state(1), State::parked);
    // Job 0's windows first; then no worker takes job 1 while its place is taken, but job 2.
    Schedule::Task w0 = s.for_worker();
    Schedule::Task w1 = s.for_worker();
    ASSERT_EQ(w1.kind, Kind::window);
    Schedule::Task next = s.for_worker();
    ASSERT_EQ(next.kind, Kind::jobs);
    EXPECT_EQ(next.claim.first(), 2u) << "the parked file waits for a place";
    s.jobs().complete(next.claim, 2);
    report(s, w0);
    report(s, w1);
    Schedule::Task rest = s.for_worker();
    ASSERT_EQ(rest.kind, Kind::rest);
    report(s, rest);
    // Job 0 ended: the parked job 1 is taken before the queued job 3.
    EXPECT_EQ(s.waiting(), 2u);
    Schedule::Task again = s.for_worker();
    ASSERT_EQ(again.kind, Kind::jobs);
    EXPECT_EQ(again.claim.first(), 1u);
    s.jobs().complete(again.claim, 1);
    Schedule::Task last = s.for_worker();
    EXPECT_EQ(last.claim.first(), 3u);
    s.jobs().complete(last.claim, 3);
}

TEST(Schedule, TheCallerTakesItsParkedHeadOnlyOnceAPlaceIsFree) {
    Schedule s(64, 1);
    push(s, "qq");
    Schedule::Task a = s.for_worker();  // job 0, shared
    Schedule::Task b = s.for_worker();  // job 1, parked
    ASSERT_EQ(s.share(a.claim, 0, 1 * window, window, {}), Sharing::shared);
    ASSERT_EQ(s.share(b.claim, 1, 1 * window, window, {}), Sharing::parked);
    Schedule::Task w = s.for_caller();
    ASSERT_EQ(w.kind, Kind::window);
    report(s, w);
    Schedule::Task rest = s.for_caller();
    ASSERT_EQ(rest.kind, Kind::rest);
    report(s, rest);
    s.jobs().take();
    // Job 1, the head now, is parked and its place free: the caller takes it, as the head.
    Schedule::Task head = s.for_caller();
    ASSERT_EQ(head.kind, Kind::jobs);
    EXPECT_EQ(head.claim.first(), 1u);
    EXPECT_FALSE(s.for_worker()) << "taken once";
    s.jobs().complete(head.claim, 1);
}

}  // namespace
