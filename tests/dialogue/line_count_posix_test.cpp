// The line count on POSIX file kinds that must never be read: FIFOs, sockets, devices, bad links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "line_count.h"
#include "temp_dir.h"
#include "unix_socket.h"

using testing_support::TempDir;

namespace {

// Runs the counter over real file system entries of many kinds, then over one file of /proc. The
// first test passes each name to count_entry with a single Totals and a single stream for both
// outputs, then compares the whole text, so a stray report or diagnostic would fail it. The second
// calls count_file directly and looks at the kind and count it returns.
TEST(LineCountPosix, OnlyRegularFilesAndLinksToThemCount) {
    TempDir tmp;
    std::string dir = tmp.path();
    tmp.file("regular", "1\n2\n");
    tmp.dir("subdir");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("regular", (dir + "/to-regular").c_str()), 0);
    ASSERT_EQ(::symlink("subdir", (dir + "/to-subdir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", (dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir + "/loop-b").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/to-zero").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/tty", (dir + "/to-tty").c_str()), 0);

    int sock = testing_support::listen_at(dir + "/socket");
    ASSERT_GE(sock, 0);

    dialogue::LineCounter counter;
    dialogue::Totals totals;
    std::ostringstream out;
    for (const char* name : {"regular", "subdir", "fifo", "to-regular", "to-subdir", "dangling",
                             "loop-a", "loop-b", "to-zero", "to-tty", "socket"}) {
        // True is expected for skipped entries too, so the text and totals below tell what was
        // counted.
        EXPECT_TRUE(counter.count_entry(dir, name, totals, out, out)) << name;
    }
    ::close(sock);
    EXPECT_EQ(out.str(), "Number of lines for file " + dir + "/regular is 3\n" +
                             "Number of lines for file " + dir + "/to-regular is 3\n");
    // "1\n2\n" has two newlines and counts as 3 lines, once under its own name and once through
    // the link: 3 + 3.
    EXPECT_EQ(totals.lines, 6);
    EXPECT_EQ(totals.files, 2);
}

TEST(LineCountPosix, FilesUnderProcAreReadToTheirEndDespiteSizeZero) {
    struct stat st {};
    if (::stat("/proc/self/status", &st) != 0) GTEST_SKIP() << "no /proc";
    // A count that trusted this size would find no text and could not pass the check for more than
    // 5 lines.
    ASSERT_EQ(st.st_size, 0);
    count::FileCounter counter;
    count::FileCount lines = counter.count_file("/proc/self/status");
    ASSERT_EQ(lines.kind, count::FileCount::Kind::counted);
    EXPECT_GT(lines.lines, 5);
}

}  // namespace
