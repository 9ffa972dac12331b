// Memory short at each place where the workers allocate, failed on purpose through the allocation
// seam: the run goes on (in turn where a worker gave up), or std::bad_alloc comes out of the
// listing to main's handler with every file closed and every thread joined; never an abort or a
// hang (each case runs under a watchdog).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/progress.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "count/workers/allocation_seam.h"
#include "platform/file_input.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using count::AllocationSite;
using count::FileCount;
using count::ReadAhead;
using count::SharingPolicy;
using testing_support::Item;
using testing_support::TempDir;
namespace seam = count::allocation_seam;

// Runs `body` on a thread of its own. A hang ends the test program loudly after a minute (a guard,
// never a measure of time): a hung thread cannot be joined.
void within_watchdog(const std::function<void()>& body) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread runner([&] {
        body();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
        std::fprintf(stderr, "hung: the listing neither ended nor went on\n");
        std::_Exit(70);
    }
    lock.unlock();
    runner.join();
}

// A listing of small files around two shared ones, and what counting each in turn gives.
class MemoryShort : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string shared(SharingPolicy::split_size + 3 * SharingPolicy::window_bytes + 5,
                                 '\n');
        for (int i = 0; i < 300; ++i) {
            std::string name = "f";
            name += std::to_string(i);
            if (i == 7 || i == 150) {
                items_.push_back({tmp_.file(name, shared), true});
            } else {
                items_.push_back({tmp_.file(name, std::string(i % 4, '\n')), true});
            }
        }
        count::FileCounter files;
        for (const Item& item : items_) {
            platform::native_path native;
            ASSERT_TRUE(platform::native_from_narrow(item.path, native));
            expected_.emplace_back(item.path, files.count_file(native.c_str()));
        }
    }
    void TearDown() override { seam::clear(); }

    // Runs the listing: true if it went on to its end, false if std::bad_alloc came out of it;
    // what it handed out before is checked against the expected results either way.
    bool run_listing(ReadAhead& ahead) {
        std::vector<std::pair<std::string, FileCount>> got;
        bool ended = true;
        std::size_t at = 0;
        try {
            ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
                if (at == items_.size()) return false;
                path = items_[at].path;
                wanted = platform::native_from_narrow(path, open_path);
                ++at;
                return true;
            });
            std::string path;
            FileCount count;
            while (ahead.next(path, count)) got.emplace_back(path, count);
        } catch (const std::bad_alloc&) {
            ended = false;
        }
        ahead.finish();
        if (ended) {
            EXPECT_EQ(got, expected_);
        } else {
            EXPECT_LE(got.size(), expected_.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected_.begin()))
                << "what came before the shortage is right";
        }
        return ended;
    }

    TempDir tmp_;
    std::vector<Item> items_;
    std::vector<std::pair<std::string, FileCount>> expected_;
};

// What a shortage at a site gives: the run going on, or std::bad_alloc out of the listing to
// main's handler (which writes "linecount: Cannot allocate memory" and ends with 12).
enum class Then { goes_on, ends, either };

struct Case {
    const char* name;
    AllocationSite site;
    unsigned after;  // passes let through first
    bool every;      // and every later pass fails too
    Then then;
    int workers_left;  // -1: whatever
};

class MemoryShortAt : public MemoryShort, public ::testing::WithParamInterface<Case> {};

TEST_P(MemoryShortAt, EndsOrGoesOnNeverHangs) {
    const Case c = GetParam();
    within_watchdog([&] {
        seam::fail(c.site, c.after, c.every);
        count::FileCounter files;
        bool ended = false;
        {
            ReadAhead ahead(files, 4);
            // A site of the listing's start is passed from the second listing on.
            if (c.site == AllocationSite::listing_stop) {
                seam::clear();
                EXPECT_TRUE(run_listing(ahead));
                seam::fail(c.site, c.after, c.every);
            }
            ended = run_listing(ahead);
            // A loaded machine may leave the workers few files to open, the caller counting the
            // rest in their turn: a site of the workers' opens gets more listings to reach its
            // failing pass in, each of which goes on or ends as the case says.
            const bool opens_ahead =
                c.site == AllocationSite::open_ahead || c.site == AllocationSite::open_window;
            for (int more = 0; opens_ahead && seam::failures(c.site) == 0 && more < 50; ++more) {
                ended = run_listing(ahead);
            }
            // Every site is passed in such a listing but the caller's help, which it may not need.
            if (c.site != AllocationSite::open_helping) {
                EXPECT_GT(seam::failures(c.site), 0u) << "the site was never passed";
            }
            if (c.workers_left >= 0) {
                EXPECT_EQ(ahead.workers(), static_cast<unsigned>(c.workers_left));
            }
            if (c.then == Then::goes_on) {
                EXPECT_TRUE(ended) << "the run goes on";
            } else if (c.then == Then::ends) {
                EXPECT_FALSE(ended) << "std::bad_alloc to main's handler";
            }
            // Whatever the last listing met, the next one counts every file.
            seam::clear();
            EXPECT_TRUE(run_listing(ahead));
        }  // every worker joined here
    });
}

INSTANTIATE_TEST_SUITE_P(
    Sites, MemoryShortAt,
    ::testing::Values(
        // The pool cannot be built: every file in its turn.
        Case{"pool", AllocationSite::pool, 0, false, Then::goes_on, 0},
        Case{"caller_buffer", AllocationSite::caller_buffer, 0, false, Then::goes_on, 0},
        // Fewer workers than wanted.
        Case{"first_worker", AllocationSite::worker, 0, false, Then::goes_on, 0},
        Case{"second_worker", AllocationSite::worker, 1, false, Then::goes_on, 1},
        Case{"worker_buffer", AllocationSite::worker_buffer, 2, false, Then::goes_on, 2},
        Case{"worker_thread", AllocationSite::worker_thread, 1, false, Then::goes_on, 1},
        // The listing's start: out to main's handler, the pool whole for the next listing.
        Case{"listing_stop", AllocationSite::listing_stop, 0, false, Then::ends, 4},
        // A worker that cannot go on leaves its task to the caller in turn.
        Case{"open_ahead_once", AllocationSite::open_ahead, 5, false, Then::goes_on, -1},
        Case{"open_ahead_always", AllocationSite::open_ahead, 0, true, Then::goes_on, -1},
        // The caller, helping: out to main's handler, or never reached.
        Case{"open_helping", AllocationSite::open_helping, 0, false, Then::either, -1},
        Case{"open_window_once", AllocationSite::open_window, 2, false, Then::either, -1},
        Case{"open_window_always", AllocationSite::open_window, 0, true, Then::either, -1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The caller's own help path, forced: it fails while it counts the head, and the listing ends
// with std::bad_alloc, the workers stopped and joined. Repeated until the caller is seen to help
// (it takes the head whenever no worker has claimed it yet).
// A watcher that counts the lines it was told to begin and to end.
class Lines final : public count::Progress {
  public:
    void begin(std::string_view) override { ++begun; }
    void advance(std::int64_t, std::int64_t) override {}
    void end() override { ++ended; }
    int begun = 0;
    int ended = 0;
};

TEST_F(MemoryShort, TheCallerShortWhileItHelpsEndsTheListingWithEveryThreadJoined) {
    within_watchdog([&] {
        bool reached = false;
        for (int round = 0; round < 50 && !reached; ++round) {
            count::FileCounter files;
            Lines lines;  // the status line is erased before main's handler writes its line
            files.set_progress(&lines);
            ReadAhead ahead(files, 2);
            seam::fail(AllocationSite::open_helping);
            const bool ended = run_listing(ahead);
            reached = seam::failures(AllocationSite::open_helping) > 0;
            EXPECT_EQ(ended, !reached);
            EXPECT_EQ(lines.ended, lines.begun) << "a status line left standing";
            seam::clear();
        }
        EXPECT_TRUE(reached) << "the caller never helped in 50 listings";
    });
}

}  // namespace
