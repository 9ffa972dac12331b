// A listing of POSIX file kinds that must never be read: FIFOs, sockets, devices, bad links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "dialogue/listing_report.h"
#include "dirstream/dirstream.h"
#include "platform/descriptor_tables.h"
#include "tests/support/descriptors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_socket.h"

using testing_support::TempDir;

namespace {

// Opens a real directory stream over a mix of file kinds and has ListingReport report it in one
// call. The entries are all made before opendir, and the stream stays open until report returns.
// Reports and diagnostics go to one stream that is compared whole, so a message about a skipped
// entry would fail the test as much as a wrong count.
TEST(ListingReportPosix, OnlyRegularFilesAndLinksToThemCount) {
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

    // The descriptor is held until the listing is done, so the socket is a live, listening one
    // while it is reported.
    int sock = testing_support::listen_at(dir + "/socket");
    ASSERT_GE(sock, 0);

    dirstream::DIR* stream = dirstream::opendir(dir.c_str());
    ASSERT_NE(stream, nullptr);
    dialogue::ListingReport listing;
    dialogue::Totals totals;
    std::ostringstream out;
    EXPECT_TRUE(listing.report(dir, stream, totals, out, out));
    dirstream::closedir(stream);
    ::close(sock);
    // In the listing's order, which is the file system's.
    const std::string regular = "Number of lines for file " + dir + "/regular is 3\n";
    const std::string link = "Number of lines for file " + dir + "/to-regular is 3\n";
    // A directory has no set order of entries, so both orders of the two lines are accepted, but
    // nothing besides them.
    EXPECT_TRUE(out.str() == regular + link || out.str() == link + regular) << out.str();
    // The link adds the 3 lines of its target again, making 6 lines in 2 files.
    EXPECT_EQ(totals.lines, 6);
    EXPECT_EQ(totals.files, 2);
}

// The threads of the process that hold a descriptor of `path`, in their tables.
int holding(const std::string& path) {
    int threads = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        bool holds = false;
        for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", error)) {
            std::error_code unreadable;
            holds = holds || std::filesystem::read_symlink(fd.path(), unreadable) == path;
        }
        threads += holds;
    }
    return threads;
}

// The directory listed is closed in every table once its stream is: none of the workers, which
// took their tables while it was open, keeps it (an unmount of its file system would be refused).
TEST(ListingReportPosix, TheDirectoryListedStaysInNoWorkersTable) {
    if (!platform::own_tables_possible()) GTEST_SKIP() << "no tables of a thread's own here";
    TempDir tmp;
    const std::string dir = std::filesystem::canonical(tmp.fs_path()).string();
    for (int k = 0; k < 40; ++k) tmp.file(std::to_string(k) + ".txt", "1\n");
    ::setenv("LINECOUNT_WORKERS", "2", 1);  // the pool starts whatever the processors
    dialogue::ListingReport listing;
    ::unsetenv("LINECOUNT_WORKERS");
    dirstream::DIR* stream = dirstream::opendir(dir.c_str());
    ASSERT_NE(stream, nullptr);
    dialogue::Totals totals;
    std::ostringstream out;
    EXPECT_TRUE(listing.report(dir, stream, totals, out, out));
    EXPECT_EQ(totals.files, 40);
    // The workers have taken their tables (the first thing each does) with the directory open.
    ASSERT_TRUE(testing_support::wait_for_own_tables(2)) << "no worker took a table of its own";
    EXPECT_LE(holding(dir), 1) << "the directory in a table other than the dialogue's";
    dirstream::closedir(stream);
    EXPECT_EQ(holding(dir), 0) << "the directory still open after its stream was closed";
}

}  // namespace
