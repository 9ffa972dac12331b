// Disks that change under the program, huge directories and paths past the platform's limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "count/read_ahead.h"
#include "dialogue/dialogue.h"
#include "dialogue/listing_report.h"
#include "dirstream/dirstream.h"
#include "platform/file_input.h"
#include "tests/support/descriptors.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WorkingDir;

// Output that keeps only the last 4 KiB, so a long listing costs no memory of its own.
class Tail : public std::streambuf {
  public:
    // Whatever `ring_` suggests, the kept bytes start at index 0 and stand in writing order, so
    // they copy out in one piece.
    std::string text() const { return std::string(ring_ + 0, filled_); }

  protected:
    // The class sets no put area, so each character written ends up here, those of whole strings
    // too, through the base class's `xsputn`.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        // When all 4096 bytes are taken, the oldest 1024 go and the other 3072 slide to the front.
        // After the first 3072 bytes of output, at least the latest 3072 can be read back. The two
        // ranges overlap, hence `memmove`.
        if (filled_ == sizeof ring_) {
            std::memmove(ring_, ring_ + 1024, sizeof ring_ - 1024);
            filled_ -= 1024;
        }
        ring_[filled_++] = traits_type::to_char_type(c);
        return c;
    }

  private:
    char ring_[4096];
    std::size_t filled_ = 0;
};

// The peak never falls during the life of the process, so callers compare two readings: the
// difference stays 0 until a run needs more than anything before it.
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The pause returns at once and the error stream is dropped. Input that runs out before "EXIT"
// makes the run end with ENOENT, because the end of the input names no directory; most callers
// here expect that status.
int run_quietly(const std::string& typed, Tail& sink) {
    std::istringstream in(typed);
    std::ostream out(&sink);
    std::ostringstream err;
    return dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
}

TEST(Hostile, HundredThousandEntriesKeepMemoryFlat) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    tmp.dir("few");
    tmp.dir("many");
    for (int i = 0; i < 100; ++i) tmp.file("few/f" + std::to_string(i), "a\n");
    for (int i = 0; i < 100000; ++i) {
        int fd = ::open(("many/entry-with-a-longish-name-" + std::to_string(i)).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Tail sink;
    // A small run first, so that what any run needs, whatever its size, is already part of the
    // peak when `before` is taken.
    ASSERT_EQ(run_quietly("few\n", sink), ENOENT);
    long before = peak_rss_kib();
    ASSERT_EQ(run_quietly("many\n", sink), ENOENT);
    // The files are empty and an empty file counts as one line, so both totals are 100000. The 100
    // files of the first run are not in them: each run starts from zero.
    EXPECT_NE(sink.text().find("Total Lines:100000\nTotal Files:100000\n"), std::string::npos);
    // 2048 KiB over 100000 entries is about 21 bytes each, less than the 26 characters all the
    // names begin with, so a list of every name would not fit.
    EXPECT_LT(peak_rss_kib() - before, 2048) << "peak memory grew with the number of entries";
}

// The budget of paths read ahead bounds their memory whatever their length: long paths take
// more of it each, and a slot of the ring keeps no long path's room once it is free.
TEST(Hostile, LongPathsKeepMemoryWithinTheBudgetOfPathsReadAhead) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    std::string deep;
    // Twelve names of 250 characters and 11 slashes make 3011 characters. With a slash and a file
    // name of at most 245, each path still fits in PATH_MAX, so the files can be opened and
    // counted.
    for (int level = 0; level < 12; ++level) {
        if (!deep.empty()) deep += '/';
        deep += std::string(250, static_cast<char>('a' + level));
    }
    ASSERT_GT(deep.size(), 3000u);
    std::filesystem::create_directories(deep);
    tmp.dir("few");
    for (int i = 0; i < 100; ++i) tmp.file("few/f" + std::to_string(i), "a\n");
    for (int i = 0; i < 3000; ++i) {
        std::string name = deep + "/" + std::to_string(i) + "-" + std::string(240, 'n');
        int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Tail sink;
    ASSERT_EQ(run_quietly("few\n", sink), ENOENT);
    long before = peak_rss_kib();
    ASSERT_EQ(run_quietly(deep + "\n", sink), ENOENT);
    EXPECT_NE(sink.text().find("Total Lines:3000\nTotal Files:3000\n"), std::string::npos);
    // The 3000 paths come to more than 9 MB together, so keeping them all at once would go well
    // past this limit.
    EXPECT_LT(peak_rss_kib() - before, 2048) << "peak memory grew with the length of the paths";
}

TEST(Hostile, FileDeletedBetweenListingAndOpenIsPassedOver) {
    TempDir tmp;
    tmp.file("gone-1", "1\n");
    tmp.file("gone-2", "1\n");
    dirstream::DIR* dir = dirstream::opendir(tmp.path().c_str());
    ASSERT_NE(dir, nullptr);
    // Both files are listed (a stream lists its first entries at the start), then removed before
    // the report asks for them.
    ASSERT_NE(dirstream::readdir(dir), nullptr);
    ::unlink((tmp.path() + "/gone-1").c_str());
    ::unlink((tmp.path() + "/gone-2").c_str());
    dialogue::ListingReport listing;
    dialogue::Totals totals;
    std::ostringstream out;
    // `out` serves as both the output and the error stream, so the empty text checked below means
    // neither a count line nor a diagnostic was written. A vanished file is no failure: the report
    // still gives true.
    EXPECT_TRUE(listing.report(tmp.path(), dir, totals, out, out));
    dirstream::closedir(dir);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(totals.files, 0);
}

TEST(Hostile, FileThatGrowsOrShrinksWhileReadEndsCleanly) {
    TempDir tmp;
    const std::string path = tmp.file("moving", std::string(32 << 20, '\n'));
    for (bool grow : {true, false}) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            std::string chunk(1 << 16, '\n');
            // Growing adds at most 64 chunks of 64 KiB, 4 MiB in all. Shrinking takes 512 KiB more
            // at each step and stops at 512 KiB left, so the file never becomes empty. `done` ends
            // the loop early once the count is over.
            for (int i = 0; i < 64 && !done; ++i) {
                if (grow) {
                    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
                } else {
                    ASSERT_EQ(::ftruncate(fd, (32 << 20) - i * (1 << 19)), 0);
                }
            }
            ::close(fd);
        });
        count::FileCounter counter;
        count::FileCount lines = counter.count_file(path.c_str());
        done = true;
        // The join comes before the assertion: a failed ASSERT leaves the function, and destroying
        // a thread that is still joinable would terminate the whole test program.
        writer.join();
        ASSERT_EQ(lines.kind, count::FileCount::Kind::counted);
        EXPECT_GE(lines.lines, 1);
        // The most the file can hold is its first 32 MiB of newlines plus the 4 MiB appended; the
        // last 1 is for the text after the final newline, which counts as a line even when empty.
        EXPECT_LE(lines.lines, (32 << 20) + 64 * (1 << 16) + 1);
        // The next pass needs the full size again, whatever this one left; the writer has been
        // joined, so nothing else changes the file now.
        testing_support::write_bytes(path, std::string(32 << 20, '\n'));
    }
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        n += testing_support::counts_as_open(e.path());
    }
    return n;
}

TEST(Hostile, EntriesThatAreNotFilesLeaveNoDescriptorOpen) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    tmp.dir("kinds/sub");
    tmp.file("kinds/file", "1\n");
    // Nobody writes to this FIFO, so an ordinary blocking open of it for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo("kinds/fifo", 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", "kinds/null"), 0);
    // ".", "..", a directory, a FIFO and a device, listed twice.
    std::size_t before = open_descriptors();
    Tail sink;
    EXPECT_EQ(run_quietly("kinds\nkinds\nn\n", sink), ENOENT);
    // "1\n" counts as 2 lines, and the answer "n" keeps the totals between the listings: 2 + 2
    // lines, 1 + 1 files.
    EXPECT_NE(sink.text().find("Total Lines:4\nTotal Files:2\n"), std::string::npos) << sink.text();
    EXPECT_EQ(open_descriptors(), before) << "descriptors left open after the run";
}

// Every descriptor of the process's first table, a thread's way in to its descriptors included.
std::size_t all_descriptors() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
    return n;
}

// The opens of the threads of the shared table keep one descriptor beside their files for the
// process, whatever the number of threads and files; none more once they have ended.
TEST(Hostile, OpensKeepOneDescriptorForTheProcessWhateverTheThreads) {
    TempDir tmp;
    const std::string file = tmp.file("file", "1\n");
    const std::size_t before = all_descriptors();
    std::atomic<int> opened_files{0};
    auto opener = [&] {
        for (int k = 0; k < 3; ++k) {
            platform::opened_file opened;
            int error = 0;
            if (platform::open_regular_file(file.c_str(), opened, error) !=
                platform::open_status::opened) {
                return;
            }
            ++opened_files;
            platform::close_file(opened.file);
        }
    };
    std::thread(opener).join();
    std::thread first(opener);
    std::thread second(opener);
    first.join();
    second.join();
    EXPECT_EQ(opened_files, 9);
    EXPECT_LE(all_descriptors(), before + 1) << "kept for each thread or each open";
}

// Swaps the entries `a` and `b` of the working directory over and over (renameat2 with
// RENAME_EXCHANGE), each pair in turn, until it goes.
class Swapper {
  public:
    explicit Swapper(std::vector<std::pair<std::string, std::string>> pairs)
        : pairs_(std::move(pairs)), thread_([this] { swap(); }) {}
    ~Swapper() {
        stop_ = true;
        thread_.join();
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    // The swaps done so far, and the error of the first refused (0: none).
    long swaps() const { return swaps_; }
    int error() const { return error_; }

  private:
    void swap() {
        while (!stop_ && error_ == 0) {
            for (const auto& [a, b] : pairs_) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
                    error_ = errno;
                    return;
                }
                ++swaps_;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::atomic<int> error_{0};
    std::thread thread_;
};

// The opens (IN_OPEN) of the files watched, from the watch on; nothing where the system reports
// none for an O_PATH look at a file, which reads nothing (a kernel that does reports every look,
// and the watch then tells nothing).
class OpenWatch {
  public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // Watches `path` for opens; false where the system cannot, or reports an O_PATH look as one.
    bool watch(const char* path) {
        if (::inotify_add_watch(fd_, path, IN_OPEN) < 0) return false;
        ::close(::open(path, O_PATH | O_CLOEXEC));
        return opens() == 0;
    }
    // The opens reported since the last call.
    int opens() {
        int n = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                n += (event->mask & IN_OPEN) != 0;
                at += sizeof *event + event->len;
            }
        }
        return n;
    }

  private:
    int fd_;
};

// True once process `pid` waits in the open of a FIFO for a reader to come (a hang guard of 60 s).
bool waits_for_a_reader(pid_t pid) {
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int i = 0; i < 6000; ++i) {
        if (testing_support::read_text(wchan) == "wait_for_partner") return true;
        ::usleep(10 * 1000);
    }
    return false;
}

// An entry the listing said is a file, swapped for a FIFO or a device before it is opened, is
// never opened: the type comes from the open itself, which reads nothing. A writer waiting at the
// FIFO would otherwise be let go (to die of SIGPIPE at the close), and a device acts at each open.
TEST(Hostile, EntriesSwappedForAFifoOrADeviceAreNeverOpened) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    tmp.dir("race");
    for (int i = 0; i < 8; ++i) tmp.file("race/f" + std::to_string(i), "1\n");
    ASSERT_EQ(::mkfifo("race/fifo", 0644), 0);
    std::vector<std::pair<std::string, std::string>> pairs{{"race/f0", "race/fifo"}};
    // A device of our own, /dev/null's: made where the system lets this process (as root), and
    // where the file system lets it be opened.
    const bool device = ::mknod("race/null", S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                        ::close(::open("race/null", O_RDONLY | O_CLOEXEC)) == 0;
    if (device) pairs.emplace_back("race/f1", "race/null");
    OpenWatch watch;
    const bool watched = watch.watch("race/fifo") && (!device || watch.watch("race/null"));

    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open("race/fifo", O_WRONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::write(fd, "hello\n", 6) == 6 ? 0 : 3);
    }
    ASSERT_TRUE(waits_for_a_reader(writer)) << "the writer never came to wait at the FIFO";

    // 100 listings, again until the entries were swapped a thousand times while they ran: on a
    // loaded machine the swapper may not run at all for a while (a hang guard of 1,000 rounds).
    std::string typed = "race\n";
    for (int i = 1; i < 100; ++i) typed += "race\nn\n";
    Tail sink;
    long swapped = 0;
    int rounds = 0;
    {
        Swapper swapper(pairs);
        for (; swapped < 1000 && rounds < 1000 && swapper.error() == 0; ++rounds) {
            const long before = swapper.swaps();
            EXPECT_EQ(run_quietly(typed, sink), ENOENT);
            swapped += swapper.swaps() - before;
        }
        ASSERT_EQ(swapper.error(), 0)
            << "no RENAME_EXCHANGE here: " << std::strerror(swapper.error());
    }
    EXPECT_GE(swapped, 1000) << "the entries were hardly swapped in " << rounds << " rounds";
    const int opens = watched ? watch.opens() : 0;
    int status = 0;
    const bool alive = ::waitpid(writer, &status, WNOHANG) == 0;
    EXPECT_TRUE(alive) << "the writer waiting at the FIFO was let go";
    if (alive) {
        // Now a reader: the writer writes its line and ends well.
        struct ::stat st {};
        const char* fifo =
            ::stat("race/fifo", &st) == 0 && S_ISFIFO(st.st_mode) ? "race/fifo" : "race/f0";
        int reader = ::open(fifo, O_RDONLY | O_CLOEXEC);
        char got[8] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 6);
        ::close(reader);
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(opens, 0) << "the FIFO or the device was opened";
    if (!watched) std::printf("(opens not watched here: an O_PATH look is reported as one)\n");
    if (!device) std::printf("(no device of our own here: the FIFO alone was swapped)\n");
}

TEST(Hostile, NamesPastThePathLimit) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    Tail sink;
    // A directory name longer than any path the system takes.
    std::string long_name(PATH_MAX + 100, 'd');
    EXPECT_EQ(run_quietly(long_name + "\n", sink), ENOENT);
    // The name is longer than `Tail` can hold, so its end is compared. Ending in the name also
    // shows that the run stopped at this directory and did not go on to the end of the input.
    const std::string report_end = std::string(100, 'd') + "\n";
    EXPECT_TRUE(sink.text().ends_with(report_end));

    // A directory whose own path fits but whose entries' paths do not: they are passed over.
    std::string deep = ".";
    for (int i = 0; i < 8; ++i) {
        deep += "/" + std::string(200, 's');
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    int dir_fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    int fd = ::openat(dir_fd, std::string(250, 'f').c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(dir_fd);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // "././" in front names the same directory; pad until only the entry's path is too long.
    std::size_t cwd = std::filesystem::current_path().string().size();
    // With a working directory of 20 characters, the 1609 of `deep` grow by 2 at a time to 4053.
    // Joined to the working directory that makes 4074, still under 4096, while a slash and the
    // 250-character entry bring the relative path to 4304.
    std::string padded = deep;
    while (cwd + 1 + padded.size() + 2 < PATH_MAX - 20) padded.insert(0, "./");
    ASSERT_GT(padded.size() + 1 + 250, std::size_t{PATH_MAX});
    EXPECT_EQ(run_quietly(padded + "\n", sink), ENOENT);
    // Totals are printed at all because the directory itself opened; its one entry adds nothing to
    // them.
    EXPECT_NE(sink.text().find("Total Lines:0\nTotal Files:0\n"), std::string::npos) << sink.text();
}

// Runs the dialogue on `typed`; gives the status, then standard output, then the error stream.
std::string run_dialogue(const std::string& typed);

TEST(Hostile, FileUnderALeaseIsCountedOnceTheHolderLetsGo) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    tmp.dir("share");
    tmp.file("share/held", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    tmp.file("share/free", "1\n");
    tmp.dir("EXIT");
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // A file server's hold: a write lease on the file, given up a little after the lease break's
    // signal comes (or after 20 seconds at the latest).
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        // SIGIO is blocked before the lease is taken. Otherwise a break that came before
        // `sigtimedwait` would kill the holder by the signal's default action; blocked, it stays
        // pending until waited for.
        sigset_t breaking;
        sigemptyset(&breaking);
        sigaddset(&breaking, SIGIO);
        ::sigprocmask(SIG_BLOCK, &breaking, nullptr);
        int fd = ::open("share/held", O_RDWR | O_CLOEXEC);
        char answer = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1 || answer == 'n') ::_exit(1);
        timespec limit{20, 0};
        int got = ::sigtimedwait(&breaking, nullptr, &limit);
        // A while, as a server takes to write back: the reader must wait, not try again and give
        // up.
        ::usleep(300 * 1000);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(got == SIGIO ? 0 : 2);
    }
    ::close(ready[1]);
    char answer = 0;
    pollfd wait_ready{ready[0], POLLIN, 0};
    // The dialogue must not start before the lease is in place. The 10 seconds keep a holder that
    // never answers from hanging the test.
    bool answered = ::poll(&wait_ready, 1, 10000) == 1 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (!answered || answer != 'y') {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "no write lease on a file here (F_SETLEASE refused)";
    }
    std::string got = run_dialogue("share\nEXIT\nn\n");
    int status = 0;
    // The holder exits with 0 only if SIGIO arrived, which proves that the file was opened while
    // the lease was still held.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease was not broken";
    EXPECT_NE(got.find("Number of lines for file share/held is 11\n"), std::string::npos) << got;
    // Ten newlines make 11 lines in `held`, and `free` has 2.
    EXPECT_NE(got.find("Total Lines:13\nTotal Files:2\n"), std::string::npos) << got;
    EXPECT_TRUE(got.starts_with("0\n")) << got;
}

// Makes a chain of directories deeper than PATH_MAX below the working directory and goes down
// into it, one relative step at a time; removes it again on the way back up.
class DeepWorkingDir {
  public:
    // With a PATH_MAX of 4096 this is 20 + 2 = 22 levels; at 201 characters each, slash included,
    // they make 4422.
    static constexpr int levels = PATH_MAX / 200 + 2;
    DeepWorkingDir() {
        for (; made_ < levels; ++made_) {
            if (::mkdir(name_.c_str(), 0755) != 0 || ::chdir(name_.c_str()) != 0) return;
        }
    }
    // Each step is relative because the full path is too long to pass to the system. The deepest
    // directory is emptied first, since `rmdir` takes only empty ones, and `made_` tells how many
    // levels to climb even if the chain was cut short.
    ~DeepWorkingDir() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
        for (; made_ > 0; --made_) {
            if (::chdir("..") != 0 || ::rmdir(name_.c_str()) != 0) return;
        }
    }
    bool deep() const { return made_ == levels; }

  private:
    const std::string name_ = std::string(200, 'w');
    int made_ = 0;
};

TEST(Hostile, RelativeNamesListWhereTheWorkingDirectoryIsDeeperThanPathMax) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    // Declared after `here` and so destroyed before it, while the working directory is still the
    // bottom of the chain, where the climb has to begin.
    DeepWorkingDir deep;
    ASSERT_TRUE(deep.deep()) << "could not make the directories: " << std::strerror(errno);
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    ASSERT_EQ(::mkdir("EXIT", 0755), 0);
    testing_support::write_bytes("sub/f", "1\n2\n");
    std::string got = run_dialogue("sub\nEXIT\nn\n");
    // The whole text is compared, error stream included, so a diagnostic would fail the test too.
    // `EXIT` is an empty directory: it adds nothing, and the kept totals are printed a second time
    // before the run ends with 0.
    EXPECT_EQ(got, "0\n" + std::string("Directory to get files of (type \"exit\" to close): ") +
                       "Number of lines for file sub/f is 3\nTotal Lines:3\nTotal Files:1\n" +
                       "Directory to get files of (type \"exit\" to close): " +
                       "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:" +
                       "Total Lines:3\nTotal Files:1\n");
}

// Refuses every new thread from here on (clone and clone3 fail with EAGAIN), as a process limit
// or a full pids cgroup does.
bool refuse_threads() {
    // The filter loads the system call's number. A match on clone jumps over the next test to the
    // EAGAIN return, a match on clone3 falls through to it, and any other call skips it and is
    // allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without the no-new-privileges flag an unprivileged process may not install a filter, so the
    // order matters. Neither setting can be undone, which is why the caller is a forked child.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string run_dialogue(const std::string& typed) {
    std::istringstream in(typed);
    std::ostringstream out;
    std::ostringstream err;
    int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
    return std::to_string(status) + "\n" + out.str() + err.str();
}

TEST(Hostile, ThreadsRefusedGiveByteIdenticalOutputAndStatus) {
    TempDir tmp;
    WorkingDir here(tmp.fs_path());
    tmp.dir("tree");
    for (int i = 0; i < 300; ++i) tmp.file("tree/f" + std::to_string(i), std::string(i, '\n'));
    tmp.file("tree/big", std::string(9 << 20, '\n'));
    tmp.file("tree/left-out.zip", "1\n");
    tmp.dir("tree/sub");
    ASSERT_EQ(::mkfifo("tree/fifo", 0644), 0);
    // /dev/zero never ends, so counting this entry like a file would never finish.
    ASSERT_EQ(::symlink("/dev/zero", "tree/zero"), 0);
    tmp.dir("EXIT");
    const std::string typed = "tree\ntree\nn\nEXIT\nb\n";
    const std::string with_workers = run_dialogue(typed);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string report;
        if (!refuse_threads()) {
            report = "seccomp refused";
        } else {
            count::FileCounter files;
            count::ReadAhead probe(files, 4);
            // A real thread is tried first: if one still started, the comparison would prove
            // nothing. The failure texts travel the same way as a real result, so a mismatch in
            // the parent shows the reason.
            report = probe.workers() != 0 ? "a thread still started" : run_dialogue(typed);
        }
        ssize_t written = ::write(pipe_fds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string without;
    char chunk[65536];
    // Reading to the end comes before `waitpid`: a report larger than the pipe holds would block
    // the child in `write` while the parent waited for it to exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) without.append(chunk, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(without, with_workers);
    // The 300 small files and `big` are counted; the archive, the subdirectory, the FIFO and the
    // device are not. This matches the first listing, since the second one adds to its totals.
    EXPECT_NE(with_workers.find("Total Files:301\n"), std::string::npos) << with_workers;
}

}  // namespace
