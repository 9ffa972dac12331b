// The directory stream over the POSIX search: why a name does not list, and a search that runs
// out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "dirstream/dirstream.h"
#include "tests/support/temp_dir.h"

namespace {

// Lowers the soft descriptor limit to the lowest free descriptor, so that no more open, for its
// lifetime.
class NoDescriptorLeft {
  public:
    NoDescriptorLeft() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        int lowest = ::fcntl(0, F_DUPFD, 0);
        EXPECT_GE(lowest, 0);
        ::close(lowest);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  private:
    struct rlimit saved_ {};
};

TEST(DirStreamPosix, NoDescriptorForTheSearchIsAShortageNotAMissingName) {
    testing_support::TempDir tmp;
    const std::string dir = tmp.dir("there");
    const std::string names[] = {dir, tmp.path() + "/missing", tmp.file("plain", "x")};
    // With no descriptor the search cannot start, whatever the name names: the system refuses the
    // descriptor before it looks the name up.
    for (const std::string& name : names) {
        int reason = -1;
        dirstream::DIR* stream = nullptr;
        errno = 0;
        {
            NoDescriptorLeft none;
            stream = dirstream::opendir(std::string_view(name), reason);
        }
        EXPECT_EQ(stream, nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
        EXPECT_EQ(reason, EMFILE) << name;
        if (stream != nullptr) dirstream::closedir(stream);
    }
    // With descriptors again the directory lists, the missing name has no reason and the file one.
    for (const std::string& name : names) {
        int reason = -1;
        dirstream::DIR* stream = dirstream::opendir(std::string_view(name), reason);
        EXPECT_EQ(stream != nullptr, name == dir) << name;
        EXPECT_EQ(reason, name == names[2] ? ENOTDIR : 0) << name;
        if (stream != nullptr) dirstream::closedir(stream);
    }
}

// Every name that does not list gives ENOENT; the reason is the system's, except where nothing is
// there. (A directory that cannot be read needs a user other than root: the end-to-end tests.)
TEST(DirStreamPosix, WhyANameDoesNotListIsTheSystemsReason) {
    testing_support::TempDir tmp;
    tmp.dir("there");
    tmp.file("plain", "x");
    ASSERT_EQ(::symlink("loop-b", (tmp.path() + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (tmp.path() + "/loop-b").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (tmp.path() + "/dangling").c_str()), 0);
    struct Case {
        std::string name;
        int reason;
    };
    const std::string base = tmp.path() + "/";
    const Case cases[] = {
        {base + "there", 0},
        {base + "missing", 0},
        {base + "missing/below", 0},
        {base + "dangling", 0},
        {"", 0},
        {std::string("there\0", 6), 0},
        {base + "plain", ENOTDIR},
        {base + "plain/below", ENOTDIR},
        {base + "loop-a", ELOOP},
        {base + std::string(NAME_MAX + 1, 'n'), ENAMETOOLONG},
        // Longer than any path the system takes: refused before it is formed, for the same reason.
        {base + std::string(PATH_MAX, 'n'), ENAMETOOLONG},
        {std::string(10'000'000, 'n'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 200));
        int reason = -1;
        errno = 0;
        dirstream::DIR* stream = dirstream::opendir(c.name, reason);
        EXPECT_EQ(reason, c.reason);
        if (c.name == base + "there") {
            EXPECT_NE(stream, nullptr);
        } else {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(errno, ENOENT);
        }
        if (stream != nullptr) dirstream::closedir(stream);
        // The view form gives the same.
        int viewed = -1;
        stream = dirstream::opendir(std::string_view(c.name), viewed);
        EXPECT_EQ(viewed, c.reason);
        if (stream != nullptr) dirstream::closedir(stream);
    }
}

}  // namespace
