// The window plan of a shared file, without I/O or threads: windows handed out in order within
// the bound ahead, summed in order whatever order they are counted in, the end of the text or of
// the file wherever it falls, the rest read to the new end, and stops.
#include "count/workers/window_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using count::SpanCount;
using count::WindowPlan;

constexpr std::int64_t window = 100;

// A window counted in full: `newlines` of its `bytes`.
SpanCount full(std::int64_t newlines, std::int64_t bytes = window) {
    return {newlines, bytes};
}
SpanCount ended(std::int64_t newlines) {
    SpanCount s{newlines, window};
    s.ended = true;
    return s;
}

TEST(WindowPlan, WindowsCoverTheFileInOrderTheLastOneShorter) {
    WindowPlan plan(1050, window);
    EXPECT_EQ(plan.windows(), 11u);
    std::int64_t covered = 0;
    for (std::uint64_t i = 0; i < 11; ++i) {
        ASSERT_TRUE(plan.window_waiting());
        WindowPlan::Window w = plan.claim_window();
        EXPECT_EQ(w.index, i);
        EXPECT_EQ(w.begin, covered);
        covered += w.limit;
    }
    EXPECT_EQ(covered, 1050);
    EXPECT_FALSE(plan.window_waiting());
}

TEST(WindowPlan, NoMoreThanAheadWindowsLieBeyondTheFirstOneNotSummed) {
    WindowPlan plan(100 * window, window);
    std::vector<WindowPlan::Window> claimed;
    while (plan.window_waiting()) claimed.push_back(plan.claim_window());
    EXPECT_EQ(claimed.size(), WindowPlan::ahead);
    // Counting a later window frees nothing; the first one frees a place.
    plan.add_window(5, full(1));
    EXPECT_FALSE(plan.window_waiting());
    plan.add_window(0, full(1));
    EXPECT_EQ(plan.summed(), 1u);
    ASSERT_TRUE(plan.window_waiting());
    EXPECT_EQ(plan.claim_window().index, WindowPlan::ahead);
    EXPECT_FALSE(plan.window_waiting());
    EXPECT_LE(plan.summed(), plan.claimed());
    EXPECT_LE(plan.claimed(), plan.summed() + WindowPlan::ahead);
}

TEST(WindowPlan, CountsSumInTheFilesOrderWhateverOrderTheyArriveIn) {
    // The same 8 windows, each with its own count, arriving in several orders.
    const std::vector<std::vector<std::uint64_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 7, 1, 6, 2, 5, 4}};
    for (const auto& order : orders) {
        WindowPlan plan(8 * window, window);
        for (int i = 0; i < 8; ++i) plan.claim_window();
        for (std::uint64_t i : order) {
            plan.add_window(i, full(static_cast<std::int64_t>(i) + 1));
            EXPECT_FALSE(plan.finished()) << "the rest is still to be read";
        }
        EXPECT_EQ(plan.total().newlines, 36);
        EXPECT_TRUE(plan.rest_waiting());
    }
}

TEST(WindowPlan, TheTextEndsAtItsFirstEndWhicheverWindowIsCountedFirst) {
    // Window 3 ends the text (0x1A, or the file cut short); window 6 as well. Counted last or
    // first, the windows after 3 add nothing, and no rest is read.
    for (bool end_first : {true, false}) {
        SCOPED_TRACE(end_first ? "the end counted first" : "the end counted last");
        WindowPlan plan(8 * window, window);
        for (int i = 0; i < 8; ++i) plan.claim_window();
        std::vector<std::uint64_t> order = {6, 3, 7, 5, 4, 2, 1, 0};
        if (!end_first) std::reverse(order.begin(), order.end());
        for (std::uint64_t i : order) plan.add_window(i, i == 3 || i == 6 ? ended(1) : full(10));
        EXPECT_EQ(plan.total().newlines, 31);
        EXPECT_TRUE(plan.total().ended);
        EXPECT_FALSE(plan.rest_waiting());
        EXPECT_FALSE(plan.window_waiting());
        EXPECT_TRUE(plan.finished());
    }
}

TEST(WindowPlan, AnEndOrAnErrorHandsOutNoMoreWindowsAndFinishesOnceNoneIsInFlight) {
    SpanCount failed;
    failed.error = 5;
    for (const SpanCount& stop : {ended(2), failed}) {
        WindowPlan plan(100 * window, window);
        plan.claim_window();
        plan.claim_window();
        plan.claim_window();
        plan.add_window(0, stop);
        EXPECT_FALSE(plan.window_waiting());
        EXPECT_FALSE(plan.finished()) << "windows 1 and 2 are in flight";
        plan.add_window(2, full(7));
        plan.add_window(1, full(7));
        EXPECT_TRUE(plan.finished());
        EXPECT_EQ(plan.total().newlines, stop.newlines);
        EXPECT_EQ(plan.total().error, stop.error);
    }
}

TEST(WindowPlan, AFileThatGrewIsCountedToItsNewEndByTheRest) {
    WindowPlan plan(3 * window + 50, window);
    std::vector<WindowPlan::Window> windows;
    while (plan.window_waiting()) windows.push_back(plan.claim_window());
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_FALSE(plan.rest_waiting()) << "before the windows are summed";
    for (const auto& w : windows) plan.add_window(w.index, full(2, w.limit));
    ASSERT_TRUE(plan.rest_waiting());
    EXPECT_EQ(plan.claim_rest(), 3 * window + 50) << "the rest starts at the size at the open";
    EXPECT_FALSE(plan.rest_waiting()) << "read once";
    EXPECT_FALSE(plan.finished());
    // 1,000 lines appended while the windows were counted.
    SpanCount grown{1000, 5000};
    grown.ended = true;
    plan.add_rest(grown);
    EXPECT_TRUE(plan.finished());
    EXPECT_EQ(plan.total().newlines, 1008);
}

TEST(WindowPlan, AStopOrALackHandsOutNothingMoreAndGivesTheCountUp) {
    for (bool lack : {false, true}) {
        WindowPlan plan(100 * window, window);
        plan.claim_window();
        plan.claim_window();
        if (lack) {
            plan.mark_ran_short();
        } else {
            plan.stop();
            plan.add_window(0, full(1));
        }
        EXPECT_FALSE(plan.window_waiting());
        EXPECT_FALSE(plan.rest_waiting());
        EXPECT_FALSE(plan.finished()) << "one window still in flight";
        plan.add_window(1, full(1));
        EXPECT_TRUE(plan.finished());
        EXPECT_EQ(plan.ran_short(), lack);
        EXPECT_EQ(plan.stopped(), !lack);
    }
    // Stopped with nothing in flight, it is finished at once.
    WindowPlan idle(100 * window, window);
    idle.stop();
    EXPECT_TRUE(idle.finished());
}

}  // namespace
