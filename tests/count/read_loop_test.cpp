// The pieces of the read loop without I/O: how the counts of spans add up in the file's order,
// and when the counter in turn maps a window or reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "count/map_or_read.h"
#include "count/span_count.h"

namespace {

using count::MapOrRead;
using count::SpanCount;

TEST(SpanCount, NothingAfterASpanThatEndedFailedOrWasGivenUpCounts) {
    SpanCount ended{5, 100};
    ended.ended = true;
    SpanCount failed{5, 100};
    failed.error = 5;
    SpanCount stopped{5, 100};
    stopped.stopped = true;
    const SpanCount later{7, 100};
    for (const SpanCount& first : {ended, failed, stopped}) {
        SpanCount total = first;
        total.append(later);
        EXPECT_EQ(total.newlines, 5);
        EXPECT_EQ(total.bytes, 100);
        EXPECT_EQ(total.error, first.error);
        EXPECT_TRUE(total.over());
    }
    // A full span goes on, and takes the end, the error or the stop of the one after it.
    SpanCount total{5, 100};
    total.append(later);
    EXPECT_EQ(total.newlines, 12);
    EXPECT_EQ(total.bytes, 200);
    EXPECT_FALSE(total.over());
    total.append(failed);
    EXPECT_EQ(total.newlines, 17);
    EXPECT_EQ(total.error, 5);
    total.append(later);
    EXPECT_EQ(total.newlines, 17) << "counted past a read error";
}

TEST(MapOrRead, WindowsInSmallPagesTurnToReadingForAWhileAndBack) {
    struct Case {
        const char* what;
        std::int64_t window;
        long cheap;   // faults of a window in large folios
        long costly;  // faults of a window in small pages
    };
    // The threshold follows the window: 24 faults for each 4 MiB of it.
    const Case cases[] = {
        {"4 MiB windows", 4 << 20, 20, 30},
        {"64 MiB windows", 64 << 20, 300, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapOrRead way(true, c.window);
        EXPECT_TRUE(way.maps());
        way.mapped(c.cheap);
        way.mapped(c.costly);
        way.mapped(c.cheap);
        EXPECT_TRUE(way.maps()) << "one costly window alone changes nothing";
        way.mapped(c.costly);
        way.mapped(c.costly);
        EXPECT_FALSE(way.maps()) << "two costly windows in a row turn to reading";
        for (int i = 1; i < MapOrRead::retry_parts; ++i) way.read();
        EXPECT_FALSE(way.maps());
        way.read();
        EXPECT_TRUE(way.maps()) << "mapping is tried again after the windows read";
    }
}

TEST(MapOrRead, AFileThatMayNotBeMappedOrWhoseMappingFailedIsRead) {
    MapOrRead never(false, 64 << 20);
    EXPECT_FALSE(never.maps());
    for (int i = 0; i < 100; ++i) never.read();
    EXPECT_FALSE(never.maps()) << "a file that cannot seek, or too small, is never mapped";

    MapOrRead failed(true, 64 << 20);
    failed.unavailable();
    for (int i = 0; i < 100; ++i) failed.read();
    EXPECT_FALSE(failed.maps()) << "after a failed mapping the rest is read";

    MapOrRead unreadable(true, 64 << 20);
    unreadable.unreadable();
    EXPECT_FALSE(unreadable.maps());
    for (int i = 0; i < MapOrRead::retry_parts; ++i) unreadable.read();
    EXPECT_TRUE(unreadable.maps()) << "pages that did not read in are read a while, then mapped";
}

TEST(MappedWindow, SizedFromTheMemoryTheProcessMayUse) {
    constexpr std::int64_t MiB = 1 << 20;
    struct Case {
        std::int64_t memory;  // -1: nothing known
        std::int64_t most;
        std::int64_t window;  // 0: read, not mapped
    };
    const Case cases[] = {
        {-1, 64 * MiB, 64 * MiB},          // no limit known: as before
        {24LL << 30, 64 * MiB, 64 * MiB},  // this machine's memory
        {1024 * MiB, 64 * MiB, 64 * MiB},
        {1023 * MiB, 64 * MiB, 32 * MiB},
        {512 * MiB, 64 * MiB, 32 * MiB},
        {256 * MiB, 64 * MiB, 16 * MiB},
        {256 * MiB - 1, 64 * MiB, 0},  // read, as cat does
        {100 * MiB, 64 * MiB, 0},
        {16 * MiB, 64 * MiB, 0},  // a small memory cgroup
        {0, 64 * MiB, 0},
        {24LL << 30, 4 * MiB, 4 * MiB},  // a 32-bit process
        {256 * MiB, 4 * MiB, 4 * MiB},
        {-1, 64 << 10, 64 << 10},  // a test's small windows
        {1 << 30, 64 << 10, 64 << 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count::mapping_for_memory(c.memory, c.most), c.window)
            << c.memory << " bytes, windows of at most " << c.most;
    }
    // The longer read-ahead of a file read in sequence: where the least window would be mapped.
    for (auto [memory, room] : {std::pair<std::int64_t, bool>{-1, true},
                                {24LL << 30, true},
                                {256 * MiB, true},
                                {256 * MiB - 1, false},
                                {16 * MiB, false}}) {
        EXPECT_EQ(count::room_to_read_ahead(memory), room) << memory;
    }
}

}  // namespace
