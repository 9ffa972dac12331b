// The file counter: contents, block boundaries and the end of the text.
#include "count/file_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "count/read_ahead.h"
#include "platform/file_input.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Counts the file at the narrow `path`.
count::FileCount count_at(count::FileCounter& counter, const std::string& path) {
    platform::native_path native;
    if (!platform::native_from_narrow(path, native)) return {};
    return counter.count_file(native.c_str());
}

TEST(FileCounter, NewlinesPlusOne) {
    const bool ctrl_z = platform::ctrl_z_ends_text;
    struct Case {
        const char* what;
        std::string content;
        std::int64_t lines;
    };
    const Case cases[] = {
        {"empty", "", 1},
        {"a single newline", "\n", 2},
        {"second line unended", "a\nb", 2},
        {"both lines ended", "a\nb\n", 3},
        {"CR LF ends a line once", "a\r\nb\r\n", 3},
        {"a lone CR is no newline", "a\rb\r", 1},
        {"NUL bytes are text", std::string("a\0\nb\0", 5), 2},
        // Windows text mode ends the text at 0x1A; elsewhere it is an ordinary byte.
        {"0x1A", "a\n\x1a\nb\n", ctrl_z ? 2 : 4},
        {"0x1A first", "\x1a\n\n", ctrl_z ? 1 : 3},
        // The end of the text holds for the blocks after it, and is seen in a block's last byte.
        {"0x1A early in a file of two blocks (a PNG header)",
         std::string("\x89PNG\r\n\x1a\n") + std::string(300'000, '\n'), ctrl_z ? 2 : 300'003},
        {"0x1A as the last byte of the first block",
         std::string(count::FileCounter::buffer_size - 1, 'x') + '\x1a' + std::string(1000, '\n'),
         ctrl_z ? 1 : 1001},
    };
    TempDir tmp;
    count::FileCounter counter;
    for (const Case& c : cases) {
        std::string path = tmp.file("f", c.content);
        EXPECT_EQ(count_at(counter, path), count::FileCount::of(c.lines)) << c.what;
    }
}

TEST(FileCounter, BlockBoundariesAndLinesLongerThanTheBuffer) {
    constexpr std::size_t block = count::FileCounter::buffer_size;
    TempDir tmp;
    count::FileCounter counter;

    std::string one_line(3 * block + 17, 'x');
    EXPECT_EQ(count_at(counter, tmp.file("long", one_line)), count::FileCount::of(1));

    std::string edges(3 * block, 'y');
    for (std::size_t at : {block - 1, block, 2 * block - 1, 2 * block, 3 * block - 1})
        edges[at] = '\n';
    EXPECT_EQ(count_at(counter, tmp.file("edges", edges)), count::FileCount::of(6));

    if (platform::ctrl_z_ends_text) {
        std::string late(2 * block, '\n');
        late[block + 5] = '\x1a';
        EXPECT_EQ(count_at(counter, tmp.file("late", late)),
                  count::FileCount::of(static_cast<std::int64_t>(block + 5 + 1)));
    }
}

TEST(FileCounter, FilesUnderProcAreReadToTheirEndDespiteSizeZero) {
    std::error_code error;
    if (!std::filesystem::is_regular_file("/proc/self/status", error)) GTEST_SKIP() << "no /proc";
    ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
    count::FileCounter counter;
    count::FileCount lines = count_at(counter, "/proc/self/status");
    ASSERT_EQ(lines.kind, count::FileCount::Kind::counted);
    EXPECT_GT(lines.lines, 5);
}

// Writes `text` at `offset` of the file at `path`, which exists.
void write_at(const std::string& path, std::int64_t offset, const std::string& text) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that grew after its open is counted to its new end, whether its first read returned all
// it held at the open (fewer bytes than the buffer) or not, mapped or read, at offsets or in
// sequence.
TEST(FileCounter, AFileThatGrewAfterItsOpenIsCountedToItsEnd) {
    struct Case {
        const char* what;
        std::size_t size;  // at the open
    };
    const Case cases[] = {
        {"smaller than the buffer", 100},
        {"as big as the buffer", count::FileCounter::buffer_size},
        {"mapped, where files are", 3 * count::FileCounter::map_threshold},
    };
    TempDir tmp;
    count::FileCounter counter;
    for (const Case& c : cases) {
        for (bool seekable : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (seekable ? ", at offsets" : ", in sequence"));
            const std::string path = tmp.file("grows", std::string(c.size, '\n'));
            platform::native_path native;
            ASSERT_TRUE(platform::native_from_narrow(path, native));
            platform::opened_file opened;
            int error = 0;
            ASSERT_EQ(platform::open_regular_file(native.c_str(), opened, error),
                      platform::open_status::opened);
            ASSERT_EQ(opened.size, static_cast<std::int64_t>(c.size));
            {
                std::ofstream more(path, std::ios::app | std::ios::binary);
                more << std::string(1000, '\n');
            }
            const count::SpanCount span = counter.count_open(opened, seekable);
            platform::close_file(opened.file);
            EXPECT_EQ(span.newlines, static_cast<std::int64_t>(c.size) + 1000);
            EXPECT_EQ(span.error, 0);
        }
    }
}

// A sparse file, lines in its data parts and at its end, counts as reading it whole does: in
// turn and through the workers, where the file system reports its holes and where it does not;
// one the file system holds little of is counted by one worker, one with more data is shared.
TEST(FileCounter, ASparseFileCountsAsReadingItWhole) {
    constexpr std::int64_t MiB = 1 << 20;
    for (const bool dense_part : {false, true}) {
        SCOPED_TRACE(dense_part ? "with 9 MiB of data, shared" : "little data");
        TempDir tmp;
        const std::string path = tmp.file("sparse");
        const std::int64_t size = 80 * MiB + 3;
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        std::vector<std::pair<std::int64_t, std::string>> parts = {
            {0, "first\nlines\n"},
            {5 * MiB + 123, std::string(3000, '\n')},
            {40 * MiB - 10, "across\na window's\nend\n"},
            {size - 3, "\n\n\n"},
        };
        if (dense_part) parts.emplace_back(20 * MiB + 7, std::string(9 * MiB, '\n'));
        std::int64_t newlines = 0;
        for (const auto& [offset, text] : parts) {
            write_at(path, offset, text);
            newlines += static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
        }
        const count::FileCount expected = count::FileCount::of(newlines + 1);
        count::FileCounter counter;
        EXPECT_EQ(count_at(counter, path), expected) << "in turn";
        count::ReadAhead ahead(counter, 4);
        const auto got = testing_support::run(ahead, {{path, true}, {path, true}, {path, true}});
        for (const auto& [name, lines] : got) EXPECT_EQ(lines, expected) << "through the workers";
        EXPECT_EQ(got.size(), 3u);
    }
}

}  // namespace
