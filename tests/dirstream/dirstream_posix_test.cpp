// The directory stream over the POSIX search when the process runs out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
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
        int shortage = -1;
        dirstream::DIR* stream = nullptr;
        errno = 0;
        {
            NoDescriptorLeft none;
            stream = dirstream::opendir(std::string_view(name), shortage);
        }
        EXPECT_EQ(stream, nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
        EXPECT_EQ(shortage, EMFILE) << name;
        if (stream != nullptr) dirstream::closedir(stream);
    }
    // With descriptors again the directory lists, and the other names do not list, for no shortage.
    for (const std::string& name : names) {
        int shortage = -1;
        dirstream::DIR* stream = dirstream::opendir(std::string_view(name), shortage);
        EXPECT_EQ(stream != nullptr, name == dir) << name;
        EXPECT_EQ(shortage, 0) << name;
        if (stream != nullptr) dirstream::closedir(stream);
    }
}

}  // namespace
