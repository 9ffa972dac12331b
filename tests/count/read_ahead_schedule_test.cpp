// The workers' schedule driven through its seam: interleavings forced, not waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "platform/file_input.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using Point = count::ScheduleSeam::Point;
using testing_support::HeldSchedule;
using testing_support::Item;
using testing_support::run;
using testing_support::TempDir;

// What the counter in turn gives for the narrow `path`.
FileCount count_in_turn(count::FileCounter& files, const std::string& path) {
    platform::native_path native;
    if (!platform::native_from_narrow(path, native)) return {};
    return files.count_file(native.c_str());
}

// A job handed over to the workers as a shared file is its claimer's no longer: the claimer's
// later pass over the jobs it claimed must not touch the slot, which by then may hold the job a
// whole ring later, claimed by another worker. Forced: the claimer of a big file is held before
// that pass until the job one ring later is being opened by another worker, which is held in
// turn until the caller waits for it (or has taken it, the fault).
TEST(ReadAheadSchedule, AFileSharedByItsClaimerIsNotEndedByThatClaimersLaterPass) {
    TempDir tmp;
    std::vector<Item> items{{tmp.file("big", std::string(16 << 20, '\n')), true}};
    for (unsigned i = 1; i < ReadAhead::depth; ++i) {
        std::string path = tmp.path();
        path += "/left-out-";
        path += std::to_string(i);
        path += ".db";
        items.push_back({path, false});
    }
    const std::uint64_t later = ReadAhead::depth;  // the big file's slot, one ring later
    for (int i = 0; i < 3000; ++i) {
        items.push_back({tmp.file(std::to_string(i) + ".txt", std::string(i % 5, '\n')), true});
    }

    HeldSchedule seam;
    const std::thread::id caller = std::this_thread::get_id();
    bool claimer_held = false;
    seam.rule = [&](Point point, std::uint64_t job) {
        const std::thread::id self = std::this_thread::get_id();
        if (point == Point::reporting && self != caller && !claimer_held &&
            seam.who(Point::shared, 0) == self) {
            claimer_held = true;
            seam.wait_for(Point::opening, later);
        }
        if (point == Point::opening && job == later && self != caller) {
            seam.wait_until([&](HeldSchedule& s) {
                return s.seen(Point::waiting, later) || s.seen(Point::taken, later);
            });
        }
    };

    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    auto got = run(ahead, items, -1, [&](std::size_t at) {
        // The big file is claimed by a worker, not the caller; and so is the job one ring later.
        if (at == 32) seam.wait_for(Point::shared, 0);
        // The caller reaches that job only once the big file's claimer has made its pass.
        if (at == later + 32) {
            seam.wait_until([&](HeldSchedule& s) {
                return s.seen(Point::opening, later) && s.seen(Point::reported, 0);
            });
        }
    });

    // The schedule ran as forced.
    EXPECT_TRUE(claimer_held);
    EXPECT_NE(seam.who(Point::opening, later), caller);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].path);
        ASSERT_EQ(got[i].first, items[i].path);
        EXPECT_EQ(got[i].second,
                  items[i].wanted ? count_in_turn(files, items[i].path) : FileCount{});
    }
}

// What a shared file grew by while its windows were counted is counted too: the lines appended
// between its last window and the read of the rest, which the test holds until they are there.
TEST(ReadAheadSchedule, ASharedFileThatGrewBeforeItsRestIsReadIsCountedToItsNewEnd) {
    TempDir tmp;
    const std::size_t size =
        count::SharingPolicy::split_size + 5 * count::SharingPolicy::window_bytes + 17;
    const std::string path = tmp.file("growing", std::string(size, 'x'));
    HeldSchedule seam;
    bool grown = false;
    seam.rule = [&](Point point, std::uint64_t job) {
        if (point != Point::rest || job != 0) return;
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, '\n');
        grown = true;
    };
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    auto got = run(ahead, {{path, true}, {tmp.file("after", "a\n"), true}});
    EXPECT_TRUE(grown) << "the file was not shared, or its rest never read";
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, FileCount::of(1001));
    EXPECT_EQ(got[1].second, FileCount::of(2));
}

// The ring is kept full: however many entries have gone, the caller hands over as many as the
// ring and the budget of paths hold, not one at a time.
TEST(ReadAheadSchedule, TheReadAheadStaysAsDeepAsTheRingAllowsThroughTheListing) {
    constexpr std::size_t entries = 20'000;
    std::vector<Item> items;
    for (std::size_t i = 0; i < entries; ++i) {
        items.push_back({"left-out/" + std::to_string(i) + ".db", false});
    }
    HeldSchedule seam;
    std::mutex mutex;
    std::uint64_t taken = 0;  // one past the last job taken
    // The fewest jobs ahead after a hand-over, once 3 rings had gone and while more were to come.
    std::uint64_t shallowest = ~std::uint64_t{0};
    seam.rule = [&](Point point, std::uint64_t job) {
        std::lock_guard<std::mutex> lock(mutex);
        if (point == Point::taken) taken = std::max(taken, job + 1);
        if (point == Point::filled && taken >= 3 * ReadAhead::depth && job < entries) {
            shallowest = std::min(shallowest, job - taken);
        }
    };
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    auto got = run(ahead, items);
    EXPECT_EQ(got.size(), entries);
    EXPECT_GE(shallowest, ReadAhead::depth / 2) << "the read-ahead went one entry at a time";
}

// Shared files on every build, Windows' included: several big files between small ones come in the
// listing's order, each counted across its windows, and where the text ends at its first 0x1A the
// windows after it add nothing, whichever thread counts them first.
TEST(ReadAheadSchedule, SharedFilesCountInTheListingsOrderAndTheirTextEndsAtTheFirst0x1A) {
    TempDir tmp;
    const std::size_t size =
        count::SharingPolicy::split_size + 9 * count::SharingPolicy::window_bytes + 321;
    std::vector<Item> items;
    std::vector<std::int64_t> expected;
    for (int k = 0; k < 4; ++k) {
        std::string text(size, '\n');
        // 0x1A in the window k + 2, and again later; none in the last file.
        const std::size_t end =
            (static_cast<std::size_t>(k) + 2) * count::SharingPolicy::window_bytes + 77;
        if (k < 3) {
            text[end] = '\x1a';
            text[size - 5] = '\x1a';
        }
        const bool ends = platform::ctrl_z_ends_text && k < 3;
        const std::size_t newlines = ends ? end : size - (k < 3 ? 2 : 0);
        items.push_back({tmp.file("big-" + std::to_string(k), text), true});
        expected.push_back(static_cast<std::int64_t>(newlines) + 1);
        for (int j = 0; j < 5; ++j) {
            items.push_back({tmp.file(std::to_string(k) + "-" + std::to_string(j), "a\nb"), true});
            expected.push_back(2);
        }
    }
    count::FileCounter files;
    ReadAhead ahead(files, 4);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    auto got = run(ahead, items);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(got[i].first, items[i].path) << "out of the listing's order";
        EXPECT_EQ(got[i].second, FileCount::of(expected[i])) << items[i].path;
    }
}

}  // namespace
