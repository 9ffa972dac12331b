// The file counter: contents, block boundaries and the end of the text.
#include "count/file_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_input.h"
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

}  // namespace
