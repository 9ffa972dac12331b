// A directory whose read fails part way, as one on a failing disk does, over the real POSIX
// search: the C library's readdir is wrapped (the linker's --wrap) and fails with EIO, once, after
// the entries it was allowed to give of the one directory armed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <istream>
#include <sstream>
#include <string>

#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<ino_t> armed_directory{0};  // 0: no directory fails
std::atomic<int> entries_before_failure{0};

// The next read of the directory at `path` fails after `entries` more entries.
void arm(const std::string& path, int entries) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    entries_before_failure = entries;
    armed_directory = st.st_ino;
}

}  // namespace

extern "C" struct dirent* __real_readdir(DIR* dir);

extern "C" struct dirent* __wrap_readdir(DIR* dir) {
    struct stat st {};
    if (armed_directory != 0 && ::fstat(::dirfd(dir), &st) == 0 && st.st_ino == armed_directory) {
        if (entries_before_failure-- == 0) {
            armed_directory = 0;
            errno = EIO;
            return nullptr;
        }
    }
    return __real_readdir(dir);
}

namespace {

TEST(FailingReaddir, TheListingEndsThereWithItsError) {
    testing_support::TempDir tmp;
    tmp.dir("d");
    for (const char* name : {"a", "b", "c", "e", "f"}) tmp.file(std::string("d/") + name, "x\n");
    arm(tmp.path() + "/d", 3);
    dirstream::DIR* dir = dirstream::opendir(tmp.path() + "/d");
    ASSERT_NE(dir, nullptr);
    int listed = 0;
    errno = 0;
    while (dirstream::readdir(dir) != nullptr) ++listed;
    EXPECT_EQ(listed, 3);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(dirstream::listing_error(dir), EIO);
    EXPECT_EQ(dirstream::closedir(dir), 0);
}

// A diagnostic naming the directory as typed, the run going on, and EIO (5) the status after
// EXIT, as for a read error.
TEST(FailingReaddir, IsADiagnosticAndTheStatusAfterExit) {
    testing_support::TempDir tmp;
    tmp.dir("d");
    tmp.dir("EXIT");
    for (const char* name : {"a", "b", "c", "e", "f"}) tmp.file(std::string("d/") + name, "x\n");
    arm(tmp.path() + "/d", 4);
    testing_support::WorkingDir inside(tmp.path());
    std::istringstream in("d\nEXIT\nn\n");
    std::ostringstream out;
    std::ostringstream err;
    int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
    EXPECT_EQ(err.str(), "linecount: d: " + platform::message_of(EIO) + "\n");
    EXPECT_EQ(status, EIO);
    EXPECT_NE(out.str().find("Total Lines:"), std::string::npos) << out.str();
}

}  // namespace
