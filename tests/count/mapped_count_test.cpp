// Big files through mapped windows: the same counts as the read loop, and files cut short under
// the mapping, by this thread or another, never end the run.
#include "platform/mapped_count.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "count/file_counter.h"
#include "count/newline_count.h"
#include "platform/memory.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using count::FileCounter;
using testing_support::TempDir;

// Windows of 4 MiB, so that files of many windows stay small here; the program maps larger ones,
// with the same code.
constexpr std::int64_t window = 4 << 20;

int open_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

TEST(MappedCount, WindowsCountWhatTheReadLoopCounts) {
    TempDir tmp;
    // Sizes around the threshold and the window edges; newlines on both sides of each edge. The
    // longest file, just written and so in small pages, goes from mapping to reading and back.
    for (std::int64_t size :
         {FileCounter::map_threshold - 1, FileCounter::map_threshold, window - 1, window,
          window + 1, 3 * window + 4097, 20 * window + 123}) {
        std::string text(static_cast<std::size_t>(size), 'x');
        std::int64_t expected = 1;
        for (std::int64_t at = 0; at < size; at += 4093) {
            text[static_cast<std::size_t>(at)] = '\n';
            ++expected;
        }
        if (size > window) {
            text[window - 1] = text[window] = '\n';
            expected += 2;
        }
        std::string path = tmp.file("f", text);
        FileCounter counter(window);
        EXPECT_EQ(counter.count_file(path.c_str()), count::FileCount::of(expected))
            << "size " << size;
    }
}

// Truncates the file to `keep` bytes once the window is being counted, then counts on: the
// access past the new end faults.
thread_local std::string truncated_path;
thread_local std::int64_t keep = 0;
std::size_t truncating_kernel(const char* data, std::size_t size) {
    volatile char first = data[0];
    (void)first;
    EXPECT_EQ(::truncate(truncated_path.c_str(), keep), 0);
    return count::count_bytewise(data, size);
}

// Cuts short two files, one after the other, under their windows as they are counted.
void cut_two_files_short(const TempDir& tmp, const std::string& prefix) {
    // A second file cut short in the same thread is caught as the first was: the return from
    // the fault leaves the signal unblocked again.
    for (const std::string& name : {prefix + "shrinks", prefix + "shrinks-too"}) {
        SCOPED_TRACE(name);
        truncated_path = tmp.file(name, std::string(window, '\n'));
        keep = 4096;
        int fd = open_read(truncated_path);
        std::size_t n = 12345;
        long faults = 0;
        EXPECT_EQ(platform::count_mapped(fd, 0, window, truncating_kernel, n, faults),
                  platform::mapped::faulted);
        EXPECT_EQ(n, 12345u) << "a faulted window counts nothing";

        // The guard is gone again, and a later window of the same file maps and counts as usual.
        testing_support::write_bytes(truncated_path, std::string(window, '\n'));
        EXPECT_EQ(platform::count_mapped(fd, 0, window, count::count_bytewise, n, faults),
                  platform::mapped::counted);
        EXPECT_EQ(n, static_cast<std::size_t>(window));
        ::close(fd);
    }
}

TEST(MappedCount, FileCutShortWhileItsWindowIsCountedIsCaught) {
    TempDir tmp;
    cut_two_files_short(tmp, "");
    // In several threads at once, each its own guard; one of them with SIGBUS blocked, as a
    // parent can leave it.
    std::thread blocked([&] {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &bus, nullptr), 0);
        cut_two_files_short(tmp, "blocked-");
    });
    std::thread other([&] { cut_two_files_short(tmp, "other-"); });
    blocked.join();
    other.join();
}

TEST(MappedCount, FileCutShortBeforeAWindowIsCountedFromThatWindowByReading) {
    TempDir tmp;
    std::string path = tmp.file("shrunk", std::string(4 * window, '\n'));
    int fd = open_read(path);
    // The size taken at the open no longer holds: the third window ends past the new end.
    const std::int64_t now = 2 * window + 5;
    ASSERT_EQ(::truncate(path.c_str(), now), 0);
    FileCounter counter(window);
    const count::SpanCount counted = counter.count_open({fd, 4 * window}, true);
    EXPECT_EQ(counted.newlines, now);
    EXPECT_EQ(counted.error, 0);
    ::close(fd);
}

TEST(MappedCount, FileTruncatedInALoopByAnotherThreadEndsEveryCount) {
    TempDir tmp;
    const std::int64_t size = 16 * window;
    std::string path = tmp.file("churn", std::string(static_cast<std::size_t>(size), '\n'));
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        for (std::int64_t i = 0; !done; ++i) {
            // Down to a random-ish size, then back up with holes (zero bytes, no newlines).
            ASSERT_EQ(::truncate(path.c_str(), (i * 7919 * 4096) % size), 0);
            ASSERT_EQ(::truncate(path.c_str(), size), 0);
        }
    });
    FileCounter counter(window);
    for (int round = 0; round < 20; ++round) {
        count::FileCount lines = counter.count_file(path.c_str());
        ASSERT_EQ(lines.kind, count::FileCount::Kind::counted);
        EXPECT_GE(lines.lines, 1);
        EXPECT_LE(lines.lines, size + 1);
    }
    done = true;
    cutter.join();
}

TEST(MappedCount, PeakMemoryStaysFlatOnABigFile) {
    TempDir tmp;
    std::string path = tmp.dir("big") + "/flat";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 64; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), 1 << 20);
    ::close(fd);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    FileCounter counter(window);
    EXPECT_EQ(counter.count_file(path.c_str()), count::FileCount::of(1));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 4 * window / 1024)
        << "peak memory grew with the file";
}

// What a window's read-in did between its steps, for the steps' check.
struct ReadIn {
    std::vector<std::size_t> read_in;  // after each step
    std::size_t give_up_at = 0;        // give the window up once this much is read in; 0: never
};

bool note_step(void* context, std::size_t read_in) {
    auto* steps = static_cast<ReadIn*>(context);
    steps->read_in.push_back(read_in);
    return steps->give_up_at == 0 || read_in < steps->give_up_at;
}

// A window is read in in steps of at most 1 MiB, each a return to the program where a signal's
// handler runs (an ending signal or a stop at a terminal is acted on within a step's read, 0.1 s
// on a disk of 10 MB/s, where a 64 MiB window's took 4-5 s), and a step's check may give the
// window up (the memory it needs gone meanwhile): nothing is counted then, and no step follows.
TEST(MappedCount, AWindowIsReadInInBoundedStepsAnyOfWhichMayGiveItUp) {
    TempDir tmp;
    constexpr std::size_t size = (16 << 20) + 4096;
    const std::string path = tmp.file("f", std::string(size, '\n'));
    const int fd = open_read(path);
    ReadIn steps;
    std::size_t n = 0;
    long faults = 0;
    ASSERT_EQ(
        platform::count_mapped(fd, 0, size, count::count_bytewise, n, faults, {note_step, &steps}),
        platform::mapped::counted);
    EXPECT_EQ(n, size);
    if (steps.read_in.empty()) {
        ::close(fd);
        GTEST_SKIP() << "no MADV_POPULATE_READ (Linux 5.14): the pages fault in as counted";
    }
    EXPECT_GE(steps.read_in.size(), size / (1 << 20)) << "steps of more than 1 MiB";
    std::size_t before = 0;
    for (std::size_t read_in : steps.read_in) {
        EXPECT_GT(read_in, before);
        EXPECT_LE(read_in - before, std::size_t{1} << 20);
        before = read_in;
    }
    EXPECT_EQ(before, size) << "the last step ends the window";

    ReadIn given_up;
    given_up.give_up_at = 3 << 20;
    n = 12345;
    EXPECT_EQ(platform::count_mapped(fd, 0, size, count::count_bytewise, n, faults,
                                     {note_step, &given_up}),
              platform::mapped::given_up);
    EXPECT_EQ(n, 12345U) << "a window given up counts nothing";
    ASSERT_FALSE(given_up.read_in.empty());
    EXPECT_EQ(given_up.read_in.back(), std::size_t{3} << 20) << "a step after the one given up";
    ::close(fd);
}

// The memory limit of a process's cgroups, read from a tree laid out as /sys/fs/cgroup is: the
// least of its group's and of every group above it, v1 and v2, "max" and a missing file for none.
TEST(MemoryForMapping, TheLeastLimitOfTheGroupAndTheGroupsAboveIt) {
    TempDir tmp;
    const std::string root = tmp.path();
    for (const char* dir : {"memory/jobs/one", "memory/jobs/wide", "box/inner", "unified/hy"}) {
        tmp.dir(dir);
    }
    // v1: the memory hierarchy, the group /jobs/one; the unlimited root's figure.
    tmp.file("memory/memory.limit_in_bytes", "9223372036854771712\n");
    tmp.file("memory/jobs/memory.limit_in_bytes", "67108864\n");
    tmp.file("memory/jobs/one/memory.limit_in_bytes", "16777216\n");
    tmp.file("memory/jobs/wide/memory.limit_in_bytes", "9223372036854771712\n");
    // v2, mounted at the root or (beside v1) at unified.
    tmp.file("box/memory.max", "max\n");
    tmp.file("box/memory.high", "max\n");
    tmp.file("box/inner/memory.max", "8388608\n");
    tmp.file("box/inner/memory.high", "max\n");
    tmp.file("unified/hy/memory.max", "max\n");
    tmp.file("unified/hy/memory.high", "33554432\n");
    // Each group's directory lists this process, as its own group's does: the view is its own.
    const std::string self = std::to_string(::getpid()) + "\n";
    for (const char* dir : {"memory", "memory/jobs/one", "memory/jobs/wide"}) {
        tmp.file(std::string(dir) + "/cgroup.procs", "1\n" + self + "77\n");
    }
    struct Case {
        const char* what;
        const char* membership;
        std::int64_t limit;
    };
    const Case cases[] = {
        {"v1, its own limit", "4:memory:/jobs/one\n0::/\n", 16 << 20},
        {"v1, the limit above it", "4:memory:/jobs/wide\n", 64 << 20},
        {"v1, among other controllers", "7:cpu,memory,pids:/jobs/one\n", 16 << 20},
        {"v1, no memory controller", "3:cpuset:/jobs/one\n", -1},
        {"v1, the root", "4:memory:/\n", 9223372036854771712},
        {"v2 at the root of the mount", "0::/box/inner\n", 8 << 20},
        {"v2, max: no limit", "0::/box\n", -1},
        {"v2 beside v1, memory.high", "0::/hy\n", 32 << 20},
        {"both: the least", "4:memory:/jobs/wide\n0::/box/inner\n", 8 << 20},
        {"a group with no directory: not to be read", "4:memory:/gone\n",
         platform::unreadable_limit},
        {"a group that does not list this process", "4:memory:/jobs\n", platform::unreadable_limit},
        {"nothing", "", -1},
        {"not the format", "garbage\n::\n4:memory\n", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::cgroup_memory_limit(c.membership, root), c.limit) << c.what;
    }
    // A cgroup namespace: /proc/self/cgroup names the namespace's root, "/", while the hierarchy
    // mounted here shows the root of another's view, unlimited, whose cgroup.procs lists other
    // processes: the limit that holds is not to be read, and is taken as small. v2 with the memory
    // controller at the root of its mount, or beside v1; v1.
    const std::string ns = tmp.dir("ns");
    for (const char* dir : {"ns/v2", "ns/v2/other", "ns/hybrid/unified", "ns/hybrid/memory"}) {
        tmp.dir(dir);
    }
    tmp.file("ns/v2/cgroup.controllers", "cpuset cpu io memory pids\n");
    tmp.file("ns/v2/cgroup.procs", "1\n2\n");
    tmp.file("ns/v2/other/cgroup.procs", "5\n");
    tmp.file("ns/v2/other/memory.max", "max\n");
    tmp.file("ns/hybrid/unified/cgroup.controllers", "\n");  // v2 without the memory controller
    tmp.file("ns/hybrid/unified/cgroup.procs", self);
    tmp.file("ns/hybrid/memory/cgroup.procs", "1\n");
    tmp.file("ns/hybrid/memory/memory.limit_in_bytes", "9223372036854771712\n");
    const Case namespaced[] = {
        {"v2, the namespace's root", "0::/\n", platform::unreadable_limit},
        {"v2, a group of the namespace", "0::/other\n", platform::unreadable_limit},
        {"v1 in a namespace", "4:memory:/\n0::/\n", platform::unreadable_limit},
        {"v2 without the memory controller: no limit there", "0::/\n", -1},
    };
    for (const Case& c : namespaced) {
        const bool hybrid = std::string_view(c.what).starts_with("v2 without") ||
                            std::string_view(c.what).starts_with("v1");
        EXPECT_EQ(platform::cgroup_memory_limit(c.membership, ns + (hybrid ? "/hybrid" : "/v2")),
                  c.limit)
            << c.what;
    }
    // The root of a hierarchy that lists this process is its group: the root's figure holds.
    tmp.file("ns/v2/cgroup.procs", "1\n" + self);
    EXPECT_EQ(platform::cgroup_memory_limit("0::/\n", ns + "/v2"), -1);
    // This process's own: a figure or none, never nothing at all where memory is available.
    EXPECT_NE(platform::memory_to_fill(), 0);
}

}  // namespace
