// The workers over the fake file layer (fake_file_input.h), where a review's planted faults went
// unnoticed: what starts the pool in each listing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "platform/resources.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using testing_support::HeldSchedule;
using testing_support::Item;
using Point = count::ScheduleSeam::Point;

// The files of a local file system said so while it lives.
struct Local {
    Local() { fake_files::local_file_system = true; }
    ~Local() { fake_files::local_file_system = false; }
};

// Each listing's first few small files are counted in turn, however many the listings before it
// counted so: two listings of as many small local files as are counted in turn start no thread.
TEST(FakeFilesSurvivors, EachListingsFirstFilesAreCountedInTurnAgain) {
    {
        count::FileCounter files;
        ReadAhead probe(files, 4);
        if (probe.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    }
    const Local local;
    std::vector<Item> items;
    for (unsigned i = 0; i < ReadAhead::in_turn_first; ++i) {
        items.push_back({"d/lines-" + std::to_string(i), true});
    }
    count::FileCounter files;
    testing_support::HeldSchedule seam;
    ReadAhead ahead(files, 4, &seam);
    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        auto got = testing_support::run(ahead, items);
        ASSERT_EQ(got.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(got[i].first, items[i].path);
            EXPECT_EQ(got[i].second, FileCount::of(static_cast<std::int64_t>(i) + 1));
        }
        EXPECT_FALSE(ahead.started()) << "the pool started for a few small files";
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// Waits until every thread of this process but the one that calls sleeps, as the workers do once
// started with nothing to do; false after a minute (a guard against a hang, never a measure of
// time).
bool others_asleep() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    for (int tries = 0; tries < 60'000; ++tries) {
        bool asleep = true;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the name, which ends at the last ')'.
            const auto end = line.rfind(')');
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'S') {
                asleep = false;
            }
        }
        if (asleep) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A file shared among the threads is read by the idle workers at once, woken as it is shared, while
// the caller waits: the thread that shared it is held there until as many reads of its windows wait
// at the gate as there are workers (the idle ones and the caller), and only then are they let
// through. Before it opens the file, every other thread is asleep. Sharing that woke nobody leaves
// the caller to read it alone, a window at a time.
TEST(FakeFilesSurvivors, ASharedFilesWindowsAreReadByTheIdleWorkersAtOnce) {
    constexpr unsigned wanted = 4;
    const std::int64_t size =
        count::SharingPolicy::split_size + 8 * count::SharingPolicy::window_bytes;
    const std::vector<Item> items{{"d/slow-lines-" + std::to_string(size), true}};
    fake_files::slow_reads().close();
    HeldSchedule seam;
    bool at_once = false;
    bool asleep = false;
    seam.rule = [&](Point point, std::uint64_t job) {
        // The worker woken to claim the file, when the caller claimed it first, asleep again.
        if (point == Point::opening && job == 0) asleep = others_asleep();
        if (point != Point::shared || job != 0) return;
        at_once = fake_files::slow_reads().wait_for_waiting(static_cast<int>(wanted));
        fake_files::slow_reads().open();
    };
    count::FileCounter files;
    ReadAhead ahead(files, wanted, &seam);
    if (ahead.workers() < wanted) {
        fake_files::slow_reads().open();
        GTEST_SKIP() << "fewer worker threads could start";
    }
    ASSERT_TRUE(others_asleep()) << "the workers never went to sleep";
    auto got = testing_support::run(ahead, items);
    fake_files::slow_reads().open();
    EXPECT_TRUE(at_once) << "at most " << fake_files::slow_reads().most_waiting()
                         << " threads read the shared file's windows at once";
    EXPECT_TRUE(seam.seen(Point::shared, 0)) << "the big file was not shared";
    EXPECT_TRUE(asleep) << "the other threads never went to sleep";
    ASSERT_EQ(got.size(), items.size());
    EXPECT_EQ(got[0].second, FileCount::of(size + 1));
}

// The shared places come from the descriptor budget, one for each
// SharingPolicy::descriptors_per_shared descriptors free as the pool starts, so that the workers'
// own opens and the files they set aside keep the rest: 20 free (as under --nofile=24, where the
// policy's measurement found about two places) give two, and of the first four big files opened
// two are shared and two parked. Every thread that comes to read a shared file's rest waits there
// until the first four have been opened, so no shared file ends and frees its place before.
TEST(FakeFilesSurvivors, TheSharedPlacesStayWithinTheDescriptorBudget) {
    using count::SharingPolicy;
    constexpr unsigned wanted = 4;
    constexpr int spare = 4;  // left to the caller and the system as the pool starts
    constexpr int room = 20;
    constexpr unsigned two_places = 2;
    static_assert(SharingPolicy::max_shared >= wanted);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    tight.rlim_cur = before.rlim_cur - static_cast<rlim_t>(platform::free_descriptors()) +
                     static_cast<rlim_t>(spare + room);
    ASSERT_LT(tight.rlim_cur, before.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int free = platform::free_descriptors() - spare;
    const auto places =
        std::clamp(static_cast<unsigned>(free) / SharingPolicy::descriptors_per_shared, 1u,
                   SharingPolicy::max_shared);

    HeldSchedule seam;
    std::mutex mutex;
    bool taken = false;  // the snapshot below
    bool all_opened = false;
    unsigned shared = 0;  // of the first four, as they had all been opened
    seam.rule = [&](Point point, std::uint64_t) {
        if (point != Point::rest) return;
        const bool held = seam.wait_until([&](HeldSchedule& s) {
            unsigned n = 0;
            for (std::uint64_t j = 0; j < wanted; ++j) {
                n += s.seen(Point::shared, j) || s.seen(Point::parked, j);
            }
            return n == wanted;
        });
        std::lock_guard<std::mutex> lock(mutex);
        if (taken) return;
        taken = true;
        all_opened = held;
        for (std::uint64_t j = 0; j < wanted; ++j) shared += seam.seen(Point::shared, j);
    };
    count::FileCounter files;
    ReadAhead ahead(files, wanted, &seam);
    const unsigned workers = ahead.workers();  // the pool sized under the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    if (workers < wanted) GTEST_SKIP() << "fewer worker threads could start";
    // A descriptor open above the new limit leaves one more free.
    ASSERT_GE(free, room);
    ASSERT_LT(free, room + 4);

    const std::int64_t size = SharingPolicy::split_size + 2 * SharingPolicy::window_bytes;
    std::vector<Item> items;
    for (unsigned k = 0; k < 8; ++k) items.push_back({"d/lines-" + std::to_string(size), true});
    auto got = testing_support::run(ahead, items);
    EXPECT_TRUE(all_opened) << "the first four big files were not all opened";
    EXPECT_EQ(shared, std::min(places, wanted)) << "shared places not taken from the budget";
    EXPECT_EQ(shared, two_places) << "big files shared at once beyond the descriptors' room";
    ASSERT_EQ(got.size(), items.size());
    for (const auto& [path, count] : got) EXPECT_EQ(count, FileCount::of(size + 1)) << path;
}

}  // namespace
