// A progress watcher that blocks (a terminal that takes no more output: Ctrl-S, a stalled link)
// stops the caller only: the workers go on counting and handing their results over meanwhile, as
// the watcher is never called under the pool's lock. Over the fake file layer, whose gate holds
// the head's reads; nothing here is timed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "count/file_counter.h"
#include "count/progress.h"
#include "count/read_ahead.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/held_schedule.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using Point = count::ScheduleSeam::Point;
using testing_support::HeldSchedule;

// Where the caller's thread blocks: in the watcher's begin or advance, or in the flush made before
// it waits (before_wait).
enum class Blocks { begin, advance, before_wait };

// A watcher that blocks, the first time the caller reaches `where`, until the test releases it.
class BlockingWatcher : public count::Progress {
  public:
    explicit BlockingWatcher(Blocks where) : where_(where) {}
    void begin(std::string_view) override {
        if (where_ == Blocks::begin) block();
    }
    void advance(std::int64_t, std::int64_t) override {
        if (where_ == Blocks::advance) block();
    }
    void end() override {}
    void before_wait() {
        if (where_ == Blocks::before_wait) block();
    }

    void block() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (blocked_once_) return;
        blocked_once_ = blocked_ = true;
        changed_.notify_all();
        // A watchdog, never a measure of time: a hang ends the wait after 60 seconds.
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
        blocked_ = false;
    }

    // True once it has blocked, whether it blocks still or not; false after 20 seconds.
    bool wait_until_blocked() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return blocked_once_; });
    }
    bool blocked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocked_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const Blocks where_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_once_ = false;
    bool blocked_ = false;
    bool released_ = false;
};

class BlockedWatcher : public ::testing::TestWithParam<Blocks> {};

TEST_P(BlockedWatcher, TheWorkersGoOnHandingResultsOverWhileTheWatcherBlocks) {
    fake_files::slow_reads().close();
    BlockingWatcher watcher(GetParam());
    count::FileCounter files;
    files.set_progress(&watcher);
    HeldSchedule seam;
    const std::thread::id caller = std::this_thread::get_id();
    // The head is a worker's, read behind the gate; every other file waits to be opened until the
    // caller's watcher blocks, so whatever is handed over is handed over while it blocks.
    seam.rule = [&](Point point, std::uint64_t job) {
        if (point == Point::opening && job >= 1 && std::this_thread::get_id() != caller) {
            watcher.wait_until_blocked();
        }
    };
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() == 0) GTEST_SKIP() << "no worker thread could start here";
    ahead.set_before_wait([&] { watcher.before_wait(); });
    std::vector<std::string> paths{"d/slow-head"};
    for (int i = 1; i < 200; ++i) paths.push_back("d/lines-" + std::to_string(i % 3));
    std::size_t at = 0;
    ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
        if (at == paths.size()) return false;
        // The first batch handed over, the caller waits until a worker opens the head.
        if (at == 40) {
            EXPECT_TRUE(seam.wait_for(Point::opening, 0));
        }
        path = paths[at++];
        wanted = platform::native_from_narrow(path, open_path);
        return true;
    });
    std::thread releaser([&] {
        EXPECT_TRUE(watcher.wait_until_blocked()) << "the caller never told the watcher";
        // Results of later files handed over while the watcher still blocks.
        EXPECT_TRUE(seam.wait_until([&](HeldSchedule& s) {
            for (std::uint64_t j = 1; j < 200; ++j) {
                if (s.seen(Point::reported, j)) return true;
            }
            return false;
        })) << "no worker handed anything over while the watcher blocked";
        EXPECT_TRUE(watcher.blocked());
        watcher.release();
        fake_files::slow_reads().open();
    });
    std::string path;
    FileCount count;
    std::size_t taken = 0;
    while (ahead.next(path, count)) ++taken;
    ahead.finish();
    releaser.join();
    EXPECT_EQ(taken, paths.size());
    EXPECT_EQ(seam.who(Point::opening, 0) == caller, false) << "the head was a worker's";
    fake_files::slow_reads().open();
}

std::string name_of(const ::testing::TestParamInfo<Blocks>& info) {
    switch (info.param) {
        case Blocks::begin:
            return "begin";
        case Blocks::advance:
            return "advance";
        case Blocks::before_wait:
            break;
    }
    return "before_wait";
}

INSTANTIATE_TEST_SUITE_P(Calls, BlockedWatcher,
                         ::testing::Values(Blocks::begin, Blocks::advance, Blocks::before_wait),
                         name_of);

}  // namespace
