// The workers' schedule driven through its seam: interleavings forced, not waited for.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "tests/count/held_schedule.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using Point = count::ScheduleSeam::Point;
using testing_support::HeldSchedule;
using testing_support::TempDir;

struct Item {
    std::string path;
    bool wanted;
};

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
    std::size_t at = 0;
    ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
        if (at == items.size()) return false;
        // The big file is claimed by a worker, not the caller; and so is the job one ring later.
        if (at == 32) seam.wait_for(Point::shared, 0);
        // The caller reaches that job only once the big file's claimer has made its pass.
        if (at == later + 32) {
            seam.wait_until([&](HeldSchedule& s) {
                return s.seen(Point::opening, later) && s.seen(Point::reported, 0);
            });
        }
        path = items[at].path;
        open_path = items[at].path;
        wanted = items[at].wanted;
        ++at;
        return true;
    });
    std::vector<std::pair<std::string, FileCount>> got;
    std::string path;
    FileCount lines;
    while (ahead.next(path, lines)) got.emplace_back(path, lines);
    ahead.finish();

    // The schedule ran as forced.
    EXPECT_TRUE(claimer_held);
    EXPECT_NE(seam.who(Point::opening, later), caller);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].path);
        ASSERT_EQ(got[i].first, items[i].path);
        EXPECT_EQ(got[i].second,
                  items[i].wanted ? files.count_file(items[i].path.c_str()) : FileCount{});
    }
}

}  // namespace
