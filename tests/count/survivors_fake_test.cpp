// The workers over the fake file layer (fake_file_input.h), where a review's planted faults went
// unnoticed: what starts the pool in each listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using testing_support::Item;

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

}  // namespace
