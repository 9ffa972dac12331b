// The work of a task without threads: a fake pool side records what a claim's holder hands over,
// and when, over the fake file layer (fake_file_input.h).
#include "count/workers/task_work.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "count/read_policy.h"
#include "count/workers/allocation_seam.h"
#include "count/workers/schedule.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::Schedule;
using Point = count::ScheduleSeam::Point;

// Two masks as count_task passes them: bit k stands for the job k places after `first`. The jobs
// here are numbered from 0, so {0b011, 0} means jobs 0 and 1 counted and none short.
struct HandOver {
    std::uint64_t done;
    std::uint64_t ran_short;
    bool operator==(const HandOver&) const = default;
};

// The pool's side as a record: each hand-over, completing the jobs as the pool does.
class FakePool final : public count::PoolSide {
  public:
    explicit FakePool(Schedule& schedule) : schedule_(schedule) {}
    void hand_over(Schedule::Claim& claim, std::uint64_t first, std::uint64_t done,
                   std::uint64_t ran_short) override {
        for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) {
            const std::uint64_t bit = std::uint64_t{1} << (j - first);
            if ((done & bit) != 0) schedule_.jobs().complete(claim, j);
            if ((ran_short & bit) != 0) schedule_.ran_short(claim, j);
        }
        hand_overs.push_back({done, ran_short});
    }
    Schedule::Sharing share(Schedule::Claim& claim, std::uint64_t job, std::int64_t size,
                            platform::file_id file, const count::ReadPlan& windows) override {
        return schedule_.share(claim, job, size, count::SharingPolicy::window_bytes, file,
                               platform::common_table, windows);
    }
    void window_done(const Schedule::Task&, const count::SpanCount&, bool) override {}
    std::uint64_t awaited() const override { return awaited_job; }
    void reached(Point point, std::uint64_t job) override {
        if (point == Point::set_aside) set_aside.push_back(job);
    }

    // No job has this number, so nothing is awaited unless a test sets it.
    std::uint64_t awaited_job = ~std::uint64_t{0};
    std::vector<HandOver> hand_overs;
    std::vector<std::uint64_t> set_aside;

  private:
    Schedule& schedule_;
};

// A schedule with one job a name, all claimed by one task, and what counting that task reports.
class TaskWork : public ::testing::Test {
  protected:
    // The slow reads and the allocation seam are shared by the whole process, so each test puts
    // them in a known state first; TearDown clears the seam again so that a failure armed here
    // can't reach a later test.
    void SetUp() override {
        fake_files::slow_reads().open();
        count::allocation_seam::clear();
    }
    void TearDown() override { count::allocation_seam::clear(); }

    // All jobs are filled in before the first push, since past_tail(k) counts from a tail that
    // pushing moves. The job numbers then follow the order of `names`.
    Schedule::Task claim_all(const std::vector<std::string>& names) {
        for (unsigned k = 0; k < names.size(); ++k) {
            count::Job& job = schedule_.jobs().past_tail(k);
            job.path = "d/" + names[k];
            platform::native_from_narrow(job.path, job.open_path);
        }
        for (std::size_t k = 0; k < names.size(); ++k) schedule_.jobs().push(true);
        Schedule::Task task;
        task.kind = Schedule::Task::Kind::jobs;
        task.claim = schedule_.jobs().claim(64);
        return task;
    }
    // Runs the task to its end on the calling thread, so the record can be read without locks once
    // it returns. No test here requests a stop.
    void count_it(Schedule::Task& task, unsigned aside_most = 0) {
        count::TaskSetting setting{buffer_.get(), stop_.get_token(), aside_most};
        count::count_task(task, schedule_.jobs(), setting, pool_);
    }
    FileCount result(std::uint64_t job) { return schedule_.jobs().pushed(job).result; }

    // Declared before pool_, which is built with a reference to it.
    Schedule schedule_{64};
    FakePool pool_{schedule_};
    std::unique_ptr<count::ReadBuffer> buffer_ = std::make_unique<count::ReadBuffer>();
    std::stop_source stop_;
};

// A file "lines-N" has N newlines and counts as N + 1 lines, so job j, with j + 1 newlines, gives
// j + 2.
TEST_F(TaskWork, AClaimsResultsAreHandedOverOnceTogether) {
    Schedule::Task task = claim_all({"lines-1", "lines-2", "lines-3"});
    count_it(task);
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b111, 0}}));
    EXPECT_TRUE(task.claim.empty());
    for (std::uint64_t j = 0; j < 3; ++j) EXPECT_EQ(result(j), FileCount::of(j + 2));
}

// Job 0, already counted, goes along with job 1 in 0b011; job 2 follows alone in 0b100.
TEST_F(TaskWork, TheJobTheCallerAwaitsIsHandedOverAsSoonAsItIsCounted) {
    Schedule::Task task = claim_all({"lines-1", "lines-2", "lines-3"});
    pool_.awaited_job = 1;
    count_it(task);
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b011, 0}, {0b100, 0}}));
}

TEST_F(TaskWork, WhatIsCountedIsHandedOverBeforeALongRead) {
    // The slow file must be long enough to cause the early hand-over, yet too small to be split
    // into windows, which this fake pool doesn't count.
    static_assert(fake_files::slow_size >= count::SharingPolicy::long_read);
    static_assert(fake_files::slow_size < count::SharingPolicy::split_size);
    Schedule::Task task = claim_all({"lines-1", "slow", "lines-3"});
    count_it(task);
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b001, 0}, {0b110, 0}}));
}

// The failed open doesn't end the task: job 2 is still counted, giving 0b101 done and 0b010 short
// in one hand-over.
TEST_F(TaskWork, AnOpenShortOfDescriptorsIsLeftToTheCaller) {
    Schedule::Task task = claim_all({"lines-1", "no-descriptors", "lines-3"});
    count_it(task);
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b101, 0b010}}));
    EXPECT_EQ(schedule_.jobs().state(1), Schedule::Ring::State::in_turn);
    EXPECT_TRUE(schedule_.short_of_files());
}

// Jobs 0 and 2 are put off while 1 and 3 are counted, yet all four arrive in a single mask.
TEST_F(TaskWork, FilesNotCachedAreSetAsideAndCountedBeforeTheHandOver) {
    Schedule::Task task = claim_all({"uncached-1", "lines-2", "uncached-3", "lines-4"});
    count_it(task, 4);
    EXPECT_EQ(pool_.set_aside, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b1111, 0}}));
    EXPECT_EQ(fake_files::open_now(), 0u);
    for (std::uint64_t j = 0; j < 4; ++j) EXPECT_EQ(result(j), FileCount::of(j + 2));
}

// A file set aside is counted after the others; where it is a long read, what was counted
// meanwhile is handed over before it, so that it does not wait behind that read.
TEST_F(TaskWork, WhatIsCountedIsHandedOverBeforeTheLongReadOfAFileSetAside) {
    constexpr std::int64_t lines = count::SharingPolicy::long_read + 1;
    static_assert(lines < count::SharingPolicy::split_size);
    Schedule::Task task = claim_all({"uncached-" + std::to_string(lines), "lines-2"});
    count_it(task, 4);
    ASSERT_EQ(pool_.set_aside, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b10, 0}, {0b01, 0}}));
    EXPECT_EQ(result(0), FileCount::of(lines + 1));
    EXPECT_EQ(result(1), FileCount::of(3));
    EXPECT_EQ(fake_files::open_now(), 0u);
}

// The job the caller waits for, set aside, is counted and handed over at once, before the files
// after it in the claim.
TEST_F(TaskWork, AnAwaitedFileSetAsideIsCountedAndHandedOverAtOnce) {
    Schedule::Task task = claim_all({"uncached-1", "lines-2", "lines-3"});
    pool_.awaited_job = 0;
    count_it(task, 4);
    ASSERT_EQ(pool_.set_aside, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(pool_.hand_overs, (std::vector<HandOver>{{0b001, 0}, {0b110, 0}}));
    for (std::uint64_t j = 0; j < 3; ++j) EXPECT_EQ(result(j), FileCount::of(j + 2));
}

// Memory short at the third open: the two counted are handed over as counted, the rest of the
// claim (a file set aside among them, closed) left to the caller, and the exception goes on.
TEST_F(TaskWork, MemoryShortHandsOverWhatIsCountedAndLeavesTheRestToTheCaller) {
    Schedule::Task task = claim_all({"lines-1", "uncached-2", "lines-3", "lines-4", "lines-5"});
    count::allocation_seam::fail(count::AllocationSite::open_ahead, 3);
    EXPECT_THROW(count_it(task, 4), std::bad_alloc);
    ASSERT_EQ(pool_.hand_overs.size(), 1u);
    // Jobs 0 and 2 are done, 1, 3 and 4 left over: the masks share no bit and together cover all
    // five jobs.
    EXPECT_EQ(pool_.hand_overs[0], (HandOver{0b00101, 0b11010}));
    EXPECT_TRUE(task.claim.empty()) << "every job handed over or left in turn";
    EXPECT_EQ(fake_files::open_now(), 0u) << "the file set aside was closed";
    EXPECT_EQ(schedule_.jobs().state(1), Schedule::Ring::State::in_turn);
}

}  // namespace
