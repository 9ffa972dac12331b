// Sparing the page cache over the fake file layer, whose files say which of their pages are
// cached: a file larger than the memory at hand has the pages read for its count dropped, and
// never one the cache held before, in turn and through the workers, with the same counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "count/cache_sparing.h"
#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "platform/file_input.h"
#include "platform/page_cache.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using fake_files::Resident;
constexpr std::int64_t MiB = 1 << 20;

struct Case {
    const char* what;
    std::string name;     // of the fake file: its kind, then its size
    std::int64_t memory;  // what the layer says the process may fill; -1: nothing known
    Resident resident;    // what the cache holds of it
    bool spared;          // its pages not held are dropped, every one of them
    bool merged;          // more runs held than are kept apart: some pages not held stay too
};

// Checks the drops taken for a file of `size` bytes as `c` says: none where it is not spared; else
// no page the cache held dropped, and every other page dropped (where runs did not merge).
void check_drops(const Case& c, std::int64_t size) {
    const std::vector<fake_files::Drop> drops = fake_files::take_drops();
    if (!c.spared) {
        EXPECT_TRUE(drops.empty()) << drops.size() << " ranges dropped, from " << drops[0].begin;
        return;
    }
    const std::int64_t page = platform::least_page;
    std::vector<bool> dropped(static_cast<std::size_t>((size + page - 1) / page));
    for (const fake_files::Drop& d : drops) {
        for (std::int64_t at = d.begin; at < d.end; at += page) {
            ASSERT_FALSE(fake_files::is_resident(c.resident, at))
                << "the page at " << at << ", held before, was dropped";
            dropped[static_cast<std::size_t>(at / page)] = true;
        }
    }
    std::size_t kept_not_held = 0;  // pages the cache did not hold, and that were not dropped
    for (std::size_t p = 0; p < dropped.size(); ++p) {
        kept_not_held += !dropped[p] && !fake_files::is_resident(c.resident, p * page);
    }
    if (!c.merged) {
        EXPECT_EQ(kept_not_held, 0u) << "pages read and not dropped";
    }
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"larger than memory, none of it cached", "lines-" + std::to_string(200 * MiB + 5),
         64 * MiB, Resident::none, true, false},
        {"larger than memory, runs of it cached", "resident-" + std::to_string(200 * MiB + 5),
         64 * MiB, Resident::runs, true, false},
        {"larger than memory, cached in more runs than are kept",
         "speckled-" + std::to_string(100 * MiB), 16 * MiB, Resident::speckled, true, true},
        {"larger than memory, where the system cannot tell what is cached",
         "refused-" + std::to_string(100 * MiB), 16 * MiB, Resident::none, false, false},
        {"within memory", "resident-" + std::to_string(200 * MiB + 5), 1024 * MiB, Resident::runs,
         false, false},
        {"no memory figure known", "lines-" + std::to_string(200 * MiB + 5), -1, Resident::none,
         false, false},
    };
    return all;
}

std::int64_t size_of(const std::string& name) {
    return std::stoll(name.substr(name.find('-') + 1));
}

class CacheSparingFake : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_files::take_drops();
        fake_files::read_at_offsets = 0;
        fake_files::dropped = 0;
        fake_files::most_undropped = 0;
    }
    void TearDown() override { fake_files::memory = -1; }
};

TEST_F(CacheSparingFake, InTurnOnlyThePagesNotCachedBeforeAreDropped) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        fake_files::memory = c.memory;
        SetUp();
        count::FileCounter counter;
        platform::native_path path;
        ASSERT_TRUE(platform::native_from_narrow("d/" + c.name, path));
        const std::int64_t size = size_of(c.name);
        EXPECT_EQ(counter.count_file(path.c_str()), FileCount::of(size + 1));
        // Dropped a window at a time: no more of it read and held at once than a window and a step.
        if (c.spared && !c.merged && c.resident == Resident::none) {
            EXPECT_LE(fake_files::most_undropped.load(), 2 * count::CacheSparing::drop_step);
        }
        check_drops(c, size);
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

TEST_F(CacheSparingFake, ThroughTheWorkersOnlyThePagesNotCachedBeforeAreDropped) {
    {
        count::FileCounter files;
        count::ReadAhead probe(files, 4);
        if (probe.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    }
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        fake_files::memory = c.memory;
        SetUp();
        count::FileCounter files;
        count::ReadAhead ahead(files, 4);
        const std::int64_t size = size_of(c.name);
        // Another file after it, spared or not as the first, under a handle the first may free.
        const auto got = testing_support::run(
            ahead, {{"d/" + c.name, true}, {"d/lines-" + std::to_string(9), true}});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].second, FileCount::of(size + 1));
        EXPECT_EQ(got[1].second, FileCount::of(10));
        // Dropped behind the windows still read: the windows handed out ahead of the first one
        // not summed, and a step.
        if (c.spared && !c.merged && c.resident == Resident::none) {
            EXPECT_LE(fake_files::most_undropped.load(), 64 * MiB);
        }
        check_drops(c, size);
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// Another reader ahead of the count: pages it brings into the cache after the count began, and
// before the count comes near them, stay cached, in turn and through the workers; the others read
// are dropped as before.
TEST_F(CacheSparingFake, PagesAnotherReaderCachesAheadOfTheCountStay) {
    const std::int64_t size = 200 * MiB + 5;
    const std::string name = "d/lines-" + std::to_string(size);
    const std::int64_t from = 120 * MiB + 4096;
    const std::int64_t to = 150 * MiB;
    for (const bool workers : {false, true}) {
        SCOPED_TRACE(workers ? "through the workers" : "in turn");
        fake_files::memory = 64 * MiB;
        SetUp();
        // Cached by the other reader once the count has read 16 MiB, far behind them.
        fake_files::others_cache_from = from;
        fake_files::others_cache_to = to;
        fake_files::others_cache_once_served = fake_files::served_bytes.load() + 16 * MiB;
        if (workers) {
            count::FileCounter files;
            count::ReadAhead ahead(files, 4);
            if (ahead.workers() < 2) continue;  // no worker thread could start here
            const auto got = testing_support::run(ahead, {{name, true}});
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].second, FileCount::of(size + 1));
        } else {
            count::FileCounter counter;
            platform::native_path path;
            ASSERT_TRUE(platform::native_from_narrow(name, path));
            EXPECT_EQ(counter.count_file(path.c_str()), FileCount::of(size + 1));
        }
        const std::int64_t page = platform::least_page;
        std::int64_t dropped = 0;
        for (const fake_files::Drop& d : fake_files::take_drops()) {
            EXPECT_TRUE(d.end <= from || d.begin >= to)
                << "dropped [" << d.begin << ", " << d.end << "), of what another reader cached";
            dropped += d.end - d.begin;
        }
        // Every other page read is dropped: none of the file was cached before.
        EXPECT_GE(dropped, (size - (to - from)) / page * page);
        fake_files::others_cache_to = 0;
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

}  // namespace
