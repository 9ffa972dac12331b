// The directory stream over the POSIX search: why a name does not list, and a search that runs
// out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <string_view>

#include "dirstream/dirstream.h"
#include "platform/file_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_socket.h"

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

// Each kind of entry gets its type from the listing, and only a file or a link has a path to open:
// the FIFO, the socket, the directory and the device are never opened. A link is a file here,
// whatever it names: its open looks at that (e2e.kinds: a link to a FIFO is not opened either).
TEST(DirStreamPosix, OnlyFilesAndLinksHaveAPathToOpen) {
    testing_support::TempDir tmp;
    const std::string dir = tmp.dir("kinds");
    tmp.file("kinds/file", "1\n");
    tmp.dir("kinds/sub");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    int sock = testing_support::listen_at(dir + "/socket");
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::symlink("/dev/null", (dir + "/device").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", (dir + "/link").c_str()), 0);
    struct Expected {
        std::int32_t type;
        bool opens;
    };
    const std::map<std::string, Expected> expected = {
        {".", {dirstream::type_directory, false}}, {"..", {dirstream::type_directory, false}},
        {"file", {dirstream::type_file, true}},    {"sub", {dirstream::type_directory, false}},
        {"fifo", {dirstream::type_fifo, false}},   {"socket", {dirstream::type_socket, false}},
        {"device", {dirstream::type_file, true}},  {"link", {dirstream::type_file, true}},
    };
    dirstream::DIR* stream = dirstream::opendir(dir.c_str());
    ASSERT_NE(stream, nullptr);
    std::size_t seen = 0;
    while (dirstream::dirent* e = dirstream::readdir(stream)) {
        SCOPED_TRACE(e->d_name);
        auto it = expected.find(e->d_name);
        ASSERT_NE(it, expected.end());
        ++seen;
        EXPECT_EQ(e->d_type, it->second.type);
        platform::native_path path;
        EXPECT_EQ(dirstream::open_path(stream, dir + "/" + e->d_name, path), it->second.opens);
    }
    EXPECT_EQ(seen, expected.size());
    dirstream::closedir(stream);
    ::close(sock);
}

// The open of a link looks at what it names first: a link to a FIFO, a directory or a device is
// not a file, and is not opened; a link to a file is that file.
TEST(DirStreamPosix, ALinkOpensOnlyAsTheRegularFileItNames) {
    testing_support::TempDir tmp;
    tmp.file("file", "1\n");
    ASSERT_EQ(::mkfifo((tmp.path() + "/fifo").c_str(), 0600), 0);
    const std::pair<const char*, const char*> links[] = {
        {"to-file", "file"}, {"to-fifo", "fifo"}, {"to-dir", "."}, {"to-device", "/dev/null"}};
    for (const auto& [name, target] : links) {
        ASSERT_EQ(::symlink(target, (tmp.path() + "/" + name).c_str()), 0);
    }
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        platform::opened_file opened;
        int error = 0;
        const std::string path = tmp.path() + "/" + name;
        platform::open_status status = platform::open_regular_file(path.c_str(), opened, error);
        const bool file = std::string_view(target) == "file";
        EXPECT_EQ(status, file ? platform::open_status::opened : platform::open_status::not_a_file);
        if (status == platform::open_status::opened) {
            EXPECT_EQ(opened.size, 2);
            platform::close_file(opened.file);
        }
    }
}

// An open tells a file of the machine's own disks or memory from one of /proc, which is not, file
// after file across the two: what it learnt of one device is not taken for the other's.
TEST(DirStreamPosix, AnOpenTellsALocalFileSystemFromAnotherDeviceByDevice) {
    testing_support::TempDir tmp;
    const std::string local = tmp.file("file", "1\n");
    struct ::statfs fs {};
    ASSERT_EQ(::statfs(tmp.path().c_str(), &fs), 0);
    const bool known_local = fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC ||
                             fs.f_type == XFS_SUPER_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC ||
                             fs.f_type == OVERLAYFS_SUPER_MAGIC;
    if (!known_local) GTEST_SKIP() << "the temporary directory is on file system " << fs.f_type;
    struct stat st {};
    if (::stat("/proc/self/status", &st) != 0) GTEST_SKIP() << "no /proc";
    for (const char* path : {local.c_str(), "/proc/self/status", local.c_str(), "/proc/self/status",
                             "/proc/self/status", local.c_str()}) {
        SCOPED_TRACE(path);
        platform::opened_file opened;
        int error = 0;
        ASSERT_EQ(platform::open_regular_file(path, opened, error), platform::open_status::opened);
        EXPECT_EQ(opened.local_file_system, path == local.c_str());
        platform::close_file(opened.file);
    }
}

// Where /proc is not there (here a mount namespace of the test's own without it), a file opens
// again by its path, checked to be the file looked at; what is no file still never opens.
TEST(DirStreamPosix, WithoutProcAFileStillOpensAndNothingElse) {
    testing_support::TempDir tmp;
    const std::string file = tmp.file("file", "1\n");
    const std::string fifo = tmp.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = tmp.path() + "/link";
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0) {
            ::_exit(77);
        }
        if (::access("/proc/thread-self", F_OK) == 0) ::_exit(78);
        int wrong = 0;
        int bit = 1;
        for (const std::string* path : {&file, &link, &fifo, &tmp.path()}) {
            platform::opened_file opened;
            int error = 0;
            const bool opens = path == &file || path == &link;
            const platform::open_status status =
                platform::open_regular_file(path->c_str(), opened, error);
            if (status !=
                    (opens ? platform::open_status::opened : platform::open_status::not_a_file) ||
                (opens && opened.size != 2)) {
                wrong |= bit;
            }
            if (status == platform::open_status::opened) platform::close_file(opened.file);
            bit <<= 1;
        }
        ::_exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong for (a bit each) the file, the link, the FIFO, "
                                         "the directory; 78: /proc still there";
}

}  // namespace
