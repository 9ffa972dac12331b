// The schedule's choices where a review's planted faults went unnoticed: a parked head while every
// shared place is taken.
#include <gtest/gtest.h>

#include <cstdint>

#include "count/workers/schedule.h"

namespace {

using count::Schedule;
using count::SpanCount;
using Kind = Schedule::Task::Kind;
using State = Schedule::Ring::State;
using Sharing = Schedule::Sharing;

constexpr std::int64_t window = 100;

// The head, parked while a later file holds the only shared place, stays parked: the caller helps
// with that file's window, and takes the head only once the place is free.
TEST(ScheduleSurvivors, AParkedHeadIsNotTakenWhileEverySharedPlaceIsTaken) {
    Schedule s(64, 1);
    for (int k = 0; k < 2; ++k) s.jobs().push(true);
    Schedule::Task a = s.for_worker();  // job 0, parked
    Schedule::Task b = s.for_worker();  // job 1, shared first
    ASSERT_EQ(a.claim.first(), 0u);
    ASSERT_EQ(b.claim.first(), 1u);
    ASSERT_EQ(s.share(b.claim, 1, 1 * window, window, {}), Sharing::shared);
    ASSERT_EQ(s.share(a.claim, 0, 1 * window, window, {}), Sharing::parked);
    ASSERT_EQ(s.jobs().state(0), State::parked);

    Schedule::Task w = s.for_caller();
    ASSERT_EQ(w.kind, Kind::window) << "the parked head taken with no place free";
    EXPECT_EQ(w.job, 1u);
    EXPECT_FALSE(s.for_caller()) << "a later file's rest, or the parked head, taken";
    EXPECT_EQ(s.jobs().state(0), State::parked);
    EXPECT_FALSE(s.window_done(w, SpanCount{1, window}));
    Schedule::Task rest = s.for_worker();
    ASSERT_EQ(rest.kind, Kind::rest);
    EXPECT_FALSE(s.for_caller()) << "the parked head taken with no place free";
    SpanCount end{0, 0};
    end.ended = true;
    ASSERT_TRUE(s.window_done(rest, end));
    s.end_shared(rest.shared_file);

    Schedule::Task head = s.for_caller();
    ASSERT_EQ(head.kind, Kind::jobs) << "the place is free";
    EXPECT_EQ(head.claim.first(), 0u);
    s.jobs().complete(head.claim, 0);
}

}  // namespace
