// The readers of a shared file, over the real file layer: a thread keeps one reader for all its
// windows of a file, other threads have their own (on Windows, where reads of one handle run one
// at a time), closing the file closes them, and a file deleted while it is counted still reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_input.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr bool readers_of_their_own = LINECOUNT_ON_WINDOWS;

using testing_support::TempDir;

// A file of `size` bytes whose byte k is 'a' + k % 26, open for reading.
class SharedFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string content(size, '\0');
        for (std::size_t k = 0; k < size; ++k) content[k] = static_cast<char>('a' + k % 26);
        path_ = tmp_.file("shared", content);
        platform::native_path native;
        ASSERT_TRUE(platform::native_from_narrow(path_, native));
        int error = 0;
        ASSERT_EQ(platform::open_regular_file(native.c_str(), opened_, error),
                  platform::open_status::opened)
            << error;
    }
    void TearDown() override {
        if (open_) platform::close_file(opened_.file);
    }
    // Reads 16 bytes at `offset` through `reader`: they must be the file's own.
    static void expect_reads(platform::file_id reader, std::int64_t offset) {
        char got[16];
        ASSERT_EQ(platform::read_file_at(reader, got, sizeof got, offset), 16);
        for (std::size_t k = 0; k < sizeof got; ++k) {
            ASSERT_EQ(got[k], static_cast<char>('a' + (offset + k) % 26)) << offset + k;
        }
    }
    // Opens a reader of the file on this thread, reads one window's bytes and gives it back.
    platform::file_id read_a_window(std::int64_t offset) {
        platform::file_id reader{};
        int error = 0;
        EXPECT_EQ(platform::open_reader(opened_.file, reader, error), platform::open_status::opened)
            << error;
        expect_reads(reader, offset);
        platform::close_reader(opened_.file, reader);
        return reader;
    }

    static constexpr std::size_t size = 1 << 16;
    TempDir tmp_;
    std::string path_;
    platform::opened_file opened_;
    bool open_ = true;
};

TEST_F(SharedFile, AThreadKeepsOneReaderForItsWindowsAndOthersHaveTheirOwn) {
    const platform::file_id mine = read_a_window(0);
    expect_reads(mine, 300);  // given back, and still open for the next window
    EXPECT_EQ(read_a_window(4096), mine);
    EXPECT_EQ(read_a_window(size - 16), mine);
    platform::file_id theirs{};
    std::thread other([&] {
        theirs = read_a_window(100);
        EXPECT_EQ(read_a_window(8192), theirs);
    });
    other.join();
    if (readers_of_their_own) {
        EXPECT_NE(mine, opened_.file);
        EXPECT_NE(theirs, mine);
    } else {
        EXPECT_EQ(mine, opened_.file);
        EXPECT_EQ(theirs, opened_.file);
    }
}

// Two readers lent out on one thread at once are two handles; both read.
TEST_F(SharedFile, ASecondReaderLentOutAtOnceIsAnother) {
    platform::file_id first{}, second{};
    int error = 0;
    ASSERT_EQ(platform::open_reader(opened_.file, first, error), platform::open_status::opened);
    ASSERT_EQ(platform::open_reader(opened_.file, second, error), platform::open_status::opened);
    EXPECT_EQ(first != second, readers_of_their_own);
    expect_reads(first, 26);
    expect_reads(second, 52);
    platform::close_reader(opened_.file, second);
    platform::close_reader(opened_.file, first);
}

// After the file is closed, a file opened next, though it may get the same handle, gets none of
// the old file's readers.
TEST_F(SharedFile, ClosingTheFileEndsItsReaders) {
    const platform::file_id kept = read_a_window(0);
    platform::close_file(opened_.file);
    open_ = false;
    char byte = 0;
    EXPECT_LT(platform::read_file_at(kept, &byte, 1, 0), 0) << "a reader left open";
    const std::string other(size, 'z');
    const std::string path = tmp_.file("other", other);
    platform::native_path native;
    ASSERT_TRUE(platform::native_from_narrow(path, native));
    int error = 0;
    platform::opened_file next;
    ASSERT_EQ(platform::open_regular_file(native.c_str(), next, error),
              platform::open_status::opened);
    platform::file_id reader{};
    ASSERT_EQ(platform::open_reader(next.file, reader, error), platform::open_status::opened);
    char got[4] = {};
    EXPECT_EQ(platform::read_file_at(reader, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "zzzz");
    platform::close_reader(next.file, reader);
    platform::close_file(next.file);
}

// Deleted while it is counted (its deletion pending while it is open): a thread that had no
// reader of it yet still reads it.
TEST_F(SharedFile, AFileDeletedWhileCountedIsStillRead) {
    read_a_window(0);
    std::error_code gone;
    std::filesystem::remove(path_, gone);
    ASSERT_FALSE(gone) << gone.message();
    std::thread late([&] { read_a_window(1000); });
    late.join();
    read_a_window(2000);
}

}  // namespace
