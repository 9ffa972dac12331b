// Sparing the page cache at its edges, over the fake file layer: a range whose cached pages the
// system cannot tell is kept as cached, and pages are dropped in whole steps from the file's start.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "count/cache_sparing.h"
#include "count/span_count.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"

namespace {

using count::CacheSparing;
constexpr std::int64_t MiB = 1 << 20;

// An open fake file, closed as it goes.
class Opened {
  public:
    explicit Opened(const std::string& name) {
        platform::native_path path;
        int error = 0;
        ok_ = platform::native_from_narrow("d/" + name, path) &&
              platform::open_regular_file(path.c_str(), opened_, error) ==
                  platform::open_status::opened;
    }
    ~Opened() {
        if (ok_) platform::close_file(opened_.file);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    bool ok() const { return ok_; }
    platform::file_id file() const { return opened_.file; }
    std::int64_t size() const { return opened_.size; }

  private:
    platform::opened_file opened_{};
    bool ok_ = false;
};

// Of "half-told-N" the system tells what is cached of the whole and of its first half, not of its
// second: that half is kept as if cached, and nothing of it is ever dropped.
TEST(CacheSparingEdges, ARangeWhoseCachedPagesCannotBeToldIsKeptAsCached) {
    Opened file("half-told-" + std::to_string(64 * MiB));
    ASSERT_TRUE(file.ok());
    fake_files::take_drops();
    const auto sparing = std::make_unique<CacheSparing>();
    ASSERT_TRUE(sparing->begin(file.file(), file.size(), true));
    ASSERT_GT(sparing->runs(), 0u);
    const CacheSparing::Run last = sparing->run(sparing->runs() - 1);
    EXPECT_LE(last.begin, file.size() / 2) << "the half not told of is not kept";
    EXPECT_EQ(last.end, file.size());
    sparing->drop_before(count::to_the_end);
    const std::vector<fake_files::Drop> drops = fake_files::take_drops();
    EXPECT_FALSE(drops.empty()) << "nothing dropped of the first half";
    for (const fake_files::Drop& d : drops) {
        EXPECT_LE(d.end, file.size() / 2) << "dropped from " << d.begin << " to " << d.end;
    }
}

// Drops go from the file's start in whole steps: a position past a step's end drops up to it, and
// nothing more until the next step is passed whole; at the end, the whole file.
TEST(CacheSparingEdges, PagesAreDroppedInWholeStepsFromTheStart) {
    constexpr std::int64_t step = CacheSparing::drop_step;
    Opened file("lines-" + std::to_string(3 * step + 5));
    ASSERT_TRUE(file.ok());
    fake_files::take_drops();
    const auto sparing = std::make_unique<CacheSparing>();
    ASSERT_TRUE(sparing->begin(file.file(), file.size(), true));
    struct Drop {
        std::int64_t before;
        std::vector<fake_files::Drop> dropped;
    };
    const std::vector<Drop> table = {
        {step - 1, {}},
        {step + 4096, {{0, step}}},
        {2 * step - 1, {}},
        {2 * step + 1, {{step, 2 * step}}},
        {count::to_the_end, {{0, file.size()}}},
    };
    for (const Drop& d : table) {
        SCOPED_TRACE(d.before);
        sparing->drop_before(d.before);
        const std::vector<fake_files::Drop> got = fake_files::take_drops();
        ASSERT_EQ(got.size(), d.dropped.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].begin, d.dropped[k].begin);
            EXPECT_EQ(got[k].end, d.dropped[k].end);
        }
    }
}

}  // namespace
