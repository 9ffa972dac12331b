// The counter in turn over a fake file layer that maps: a file that cannot seek is never mapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "count/file_counter.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;

FileCount count_at(count::FileCounter& counter, const std::string& path) {
    platform::native_path native;
    if (!platform::native_from_narrow(path, native)) return {};
    return counter.count_file(native.c_str());
}

// Only a file of a local file system is mapped: elsewhere a mapped window is read in whole before
// it is counted, one request after another, where reads in sequence are read ahead.
TEST(FileCounter, AFileThatCannotSeekIsNeverMappedAndOneThatCanIs) {
    fake_files::local_file_system = true;
    count::FileCounter counter;
    const std::int64_t size = 3 * count::FileCounter::map_threshold;
    const int before = fake_files::mapped_calls.load();
    EXPECT_EQ(count_at(counter, "d/unseekable-" + std::to_string(size)), FileCount::of(size + 1));
    EXPECT_EQ(fake_files::mapped_calls.load(), before) << "a file that cannot seek was mapped";
    // The same size, seekable: the counter tries to map it (this layer maps none), and reads.
    EXPECT_EQ(count_at(counter, "d/lines-" + std::to_string(size)), FileCount::of(size + 1));
    EXPECT_GT(fake_files::mapped_calls.load(), before);
    fake_files::local_file_system = false;
    const int local = fake_files::mapped_calls.load();
    EXPECT_EQ(count_at(counter, "d/lines-" + std::to_string(size)), FileCount::of(size + 1));
    EXPECT_EQ(fake_files::mapped_calls.load(), local) << "a file elsewhere was mapped";
}

// The windows mapped in turn follow the memory the process may use: smaller in a small memory
// cgroup, none where a window would not fit (the file is read, as cat reads it).
TEST(FileCounter, MappedWindowsFollowTheMemoryTheProcessMayUse) {
    constexpr std::int64_t MiB = 1 << 20;
    struct Case {
        std::int64_t memory;
        std::int64_t largest;  // window asked to be mapped; 0: none
    };
    const Case cases[] = {{-1, 64 * MiB},        {1LL << 34, 64 * MiB}, {512 * MiB, 32 * MiB},
                          {256 * MiB, 16 * MiB}, {16 * MiB, 0},         {4 * MiB, 0}};
    const std::int64_t size = 200 * MiB;
    fake_files::local_file_system = true;
    for (const Case& c : cases) {
        fake_files::memory = c.memory;
        fake_files::largest_mapped = 0;
        count::FileCounter counter;  // sizes its windows anew
        EXPECT_EQ(count_at(counter, "d/lines-" + std::to_string(size)), FileCount::of(size + 1));
        // A 32-bit process maps 4 MiB at most.
        const auto most = static_cast<std::int64_t>(count::FileCounter::mapping);
        EXPECT_EQ(fake_files::largest_mapped.load(), std::min({c.largest, most, size})) << c.memory;
    }
    fake_files::memory = -1;
    fake_files::local_file_system = false;
}

// A limit that moves while a file is counted: each window is sized by the memory as it is mapped,
// and one being read in as the limit is lowered is given up where it no longer fits: the windows
// after it are smaller, or read where none fits (a 16 MiB group: a 64 MiB window there was killed
// for memory).
TEST(FileCounter, EachWindowFollowsTheMemoryAsItIsMapped) {
    constexpr std::int64_t MiB = 1 << 20;
    const auto most = static_cast<std::int64_t>(count::FileCounter::mapping);
    struct Case {
        std::int64_t lowered_to;
        std::int64_t then;  // the windows counted; 0: none, the file read
    };
    const Case cases[] = {
        {1LL << 30, most}, {512 * MiB, std::min(32 * MiB, most)}, {16 * MiB, 0}, {0, 0}};
    const std::int64_t size = 200 * MiB;
    fake_files::local_file_system = true;
    fake_files::maps_lines = true;
    for (const Case& c : cases) {
        fake_files::memory = 1LL << 30;
        fake_files::memory_once_mapped = c.lowered_to;
        fake_files::mapped_windows.clear();
        fake_files::largest_mapped = 0;
        const std::int64_t served = fake_files::served_bytes.load();
        count::FileCounter counter;
        EXPECT_EQ(count_at(counter, "d/lines-" + std::to_string(size)), FileCount::of(size + 1))
            << c.lowered_to;
        EXPECT_EQ(fake_files::largest_mapped.load(), most) << "the first window, before the limit";
        const std::vector<std::int64_t> windows = fake_files::mapped_windows;
        std::int64_t mapped = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            EXPECT_EQ(windows[i], std::min(c.then, size - mapped)) << c.lowered_to << ", " << i;
            mapped += windows[i];
        }
        EXPECT_EQ(mapped, c.then == 0 ? 0 : size) << c.lowered_to;
        EXPECT_EQ(fake_files::served_bytes.load() - served, size - mapped) << "read, not mapped";
    }
    fake_files::maps_lines = false;
    fake_files::memory_once_mapped = -2;
    fake_files::memory = -1;
    fake_files::local_file_system = false;
}

}  // namespace
