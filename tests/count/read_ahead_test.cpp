// The read-ahead's workers: the same counts as reading each file in its turn, for every kind of
// entry, in the listing's order; paths not wanted are never opened; nothing waits on a FIFO.
#include "count/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/progress.h"
#include "count/read_policy.h"
#include "platform/descriptor_tables.h"
#include "platform/file_input.h"
#include "platform/resources.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/descriptors.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_socket.h"

namespace {

using count::FileCounter;
using count::ReadAhead;
using testing_support::Item;
using testing_support::run;
using testing_support::TempDir;
using Point = count::ScheduleSeam::Point;

class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ahead_.workers() == 0 && ReadAhead::default_workers() > 1) {
            GTEST_SKIP() << "no worker thread could start here";
        }
    }
    TempDir tmp_;
    FileCounter files_;
    ReadAhead ahead_{files_};
};

TEST_F(ReadAheadTest, CountsWhatTheFileCounterCountsForEveryKindOfEntry) {
    const std::string d = tmp_.path();
    std::vector<Item> items;
    auto add = [&](const std::string& name, bool wanted = true) {
        items.push_back({d + "/" + name, wanted});
    };
    tmp_.file("empty");
    add("empty");
    tmp_.file("small", "a\nb\nc");
    add("small");
    // Exactly a worker's block, one byte more, big enough for mapped windows when counted in
    // turn, and big enough to be shared among the workers, windows and all.
    tmp_.file("block", std::string(ReadAhead::worker_block, '\n'));
    add("block");
    tmp_.file("block-plus", std::string(ReadAhead::worker_block + 1, '\n'));
    add("block-plus");
    tmp_.file("big", std::string(3 * FileCounter::mapping + 77, '\n'));
    add("big");
    tmp_.file("shared", std::string(count::SharingPolicy::split_size +
                                        5 * count::SharingPolicy::window_bytes + 3,
                                    '\n'));
    add("shared");
    tmp_.dir("subdir");
    add("subdir");
    add(".");
    add("missing");
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
    add("fifo");
    ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);
    add("zero");
    ASSERT_EQ(::symlink("/dev/null", (d + "/null").c_str()), 0);
    add("null");
    ASSERT_EQ(::symlink("nowhere", (d + "/dangling").c_str()), 0);
    add("dangling");
    int sock = testing_support::listen_at(d + "/socket");
    ASSERT_GE(sock, 0);
    add("socket");
    add("small", false);
    // More paths than the read-ahead holds, so its ring wraps around several times.
    for (int i = 0; i < 3 * static_cast<int>(ReadAhead::depth) + 5; ++i) {
        std::string name = "many-" + std::to_string(i);
        tmp_.file(name, std::string(static_cast<std::size_t>(i % 7), '\n'));
        add(name);
    }

    auto got = run(ahead_, items);
    ::close(sock);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].path);
        EXPECT_EQ(got[i].first, items[i].path) << "out of the listing's order";
        count::FileCount expected =
            items[i].wanted ? files_.count_file(items[i].path.c_str()) : count::FileCount{};
        EXPECT_EQ(got[i].second, expected);
    }
}

TEST_F(ReadAheadTest, PathsNotWantedAreNeverOpened) {
    tmp_.file("keep", "1\n");
    tmp_.file("skip.db", "1\n");
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tmp_.path().c_str(), IN_OPEN), 0);
    auto got = run(ahead_, {{tmp_.path() + "/skip.db", false}, {tmp_.path() + "/keep", true}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].second, count::FileCount::of(2));
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_GT(n, 0);
    for (char* p = events; p < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        EXPECT_STRNE(event->len > 0 ? event->name : "", "skip.db") << "an excluded path was opened";
        p += sizeof(inotify_event) + event->len;
    }
}

TEST_F(ReadAheadTest, FinishingEarlyClosesWhatWasOpenedAhead) {
    std::vector<Item> items;
    for (int i = 0; i < 50; ++i) items.push_back({tmp_.file(std::to_string(i), "x\n"), true});
    // Entries that open but are no regular file, and a shared file, among them.
    const std::string d = tmp_.path();
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", (d + "/null").c_str()), 0);
    for (const char* name : {"fifo", "null", "."})
        items.insert(items.begin() + 5, {d + "/" + name, true});
    items.insert(items.begin() + 1,
                 {tmp_.file("big", std::string(count::SharingPolicy::split_size + 1, '\n')), true});
    // The workers, and their tables, are there before the first count.
    const unsigned workers = ahead_.workers();
    if (platform::own_tables_possible()) {
        ASSERT_TRUE(testing_support::wait_for_own_tables(workers)) << "a worker never started";
    }
    const std::size_t before = testing_support::open_descriptors();
    EXPECT_EQ(run(ahead_, items).size(), items.size());
    EXPECT_EQ(testing_support::open_descriptors(), before) << "left open after a listing";
    EXPECT_EQ(run(ahead_, items, 3).size(), 3u);
    EXPECT_EQ(testing_support::open_descriptors(), before)
        << "left open after a listing ended early";
    EXPECT_EQ(run(ahead_, {}).size(), 0u);
    EXPECT_EQ(testing_support::open_descriptors(), before);
}

TEST_F(ReadAheadTest, ASharedFileCutShortAndGrownWhileItsWindowsAreCountedEndsEveryCount) {
    const std::size_t size =
        count::SharingPolicy::split_size + 24 * count::SharingPolicy::window_bytes;
    const std::string path = tmp_.file("moving", std::string(size, '\n'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        for (int i = 0; !done; ++i) {
            // To a window's middle, to nothing, and back to the whole size (a hole, no newlines).
            auto length = static_cast<off_t>(i % 3 == 0 ? size / 3 + 12345 : i % 3 == 1 ? 0 : size);
            if (::ftruncate(fd, length) != 0) break;
        }
        ::close(fd);
    });
    std::vector<Item> items(12, Item{path, true});
    auto got = run(ahead_, items);
    done = true;
    writer.join();
    ASSERT_EQ(got.size(), items.size());
    for (const auto& [name, count] : got) {
        ASSERT_EQ(count.kind, count::FileCount::Kind::counted);
        EXPECT_GE(count.lines, 1);
        EXPECT_LE(count.lines, static_cast<std::int64_t>(size) + 1);
    }
}

TEST_F(ReadAheadTest, TheTextOfASharedFileEndsAtItsFirst0x1AWhereThatRuleHolds) {
    // Newlines throughout; 0x1A in the fourth window, and again later, so the windows after the
    // first one, whichever worker counts them first, must add nothing.
    std::string text(count::SharingPolicy::split_size + 16 * count::SharingPolicy::window_bytes,
                     '\n');
    const std::size_t first_end = 3 * count::SharingPolicy::window_bytes + 777;
    text[first_end] = '\x1a';
    text[9 * count::SharingPolicy::window_bytes] = '\x1a';
    const std::string path = tmp_.file("ends", text);
    const std::int64_t expected = platform::ctrl_z_ends_text
                                      ? static_cast<std::int64_t>(first_end) + 1
                                      : static_cast<std::int64_t>(text.size()) - 2 + 1;
    auto got = run(ahead_, std::vector<Item>(6, Item{path, true}));
    ASSERT_EQ(got.size(), 6u);
    for (const auto& [name, count] : got) EXPECT_EQ(count, count::FileCount::of(expected));
}

// Records what it is told, and on which thread.
class Watcher : public count::Progress {
  public:
    void begin(std::string_view name) override {
        note();
        EXPECT_FALSE(open_) << "begin inside a file";
        open_ = true;
        name_ = name;
    }
    void advance(std::int64_t counted, std::int64_t size) override {
        note();
        EXPECT_TRUE(open_) << "advance outside a file";
        EXPECT_LE(counted, size) << name_;
        ++advances_;
    }
    void end() override {
        note();
        EXPECT_TRUE(open_) << "end outside a file";
        open_ = false;
    }
    bool open_ = false;
    int advances_ = 0;

  private:
    void note() { EXPECT_EQ(std::this_thread::get_id(), caller_) << "told on a worker's thread"; }
    std::thread::id caller_ = std::this_thread::get_id();
    std::string name_;
};

TEST_F(ReadAheadTest, TheProgressWatcherIsToldOnlyOnTheCallersThread) {
    std::vector<Item> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back({tmp_.file("big-" + std::to_string(i),
                                   std::string(count::SharingPolicy::split_size +
                                                   8 * count::SharingPolicy::window_bytes,
                                               'x')),
                         true});
        for (int j = 0; j < 50; ++j) {
            items.push_back({tmp_.file(std::to_string(i) + "-" + std::to_string(j), "a\n"), true});
        }
    }
    Watcher watcher;
    files_.set_progress(&watcher);
    auto got = run(ahead_, items);
    files_.set_progress(nullptr);
    EXPECT_EQ(got.size(), items.size());
    EXPECT_FALSE(watcher.open_) << "a file begun and never ended";
}

// Bytes this process has read so far (/proc/self/io's rchar).
std::int64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

TEST_F(ReadAheadTest, FinishingEarlyGivesUpTheBigFilesInFlight) {
    if (bytes_read() < 0) GTEST_SKIP() << "no /proc/self/io";
    // Three 64 GiB files of holes: two shared among the workers, one read by a worker alone.
    constexpr off_t huge = off_t{64} << 30;
    std::vector<Item> items{{tmp_.file("first", "1\n"), true}};
    for (const char* name : {"huge-1", "huge-2", "huge-3"}) {
        std::string path = tmp_.file(name, "");
        ASSERT_EQ(::truncate(path.c_str(), huge), 0);
        items.push_back({path, true});
    }
    for (int i = 0; i < 20; ++i)
        items.push_back({tmp_.file("after-" + std::to_string(i), ""), true});
    const std::int64_t before = bytes_read();
    EXPECT_EQ(run(ahead_, items, 1).size(), 1u);
    // Stopped at their next block or window, not at their end.
    EXPECT_LT(bytes_read() - before, std::int64_t{8} << 30) << "read on after the stop";
}

TEST_F(ReadAheadTest, OpensShortOfDescriptorsAreMadeAgainInTheirTurn) {
    std::vector<Item> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back({tmp_.file(std::to_string(i), std::string(i, '\n')), true});
    }
    auto open_files = [] {
        std::size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
        return n - 1;  // the iterator's own
    };
    // The workers are there first; then one open's descriptors are left (the file's and those
    // an open holds beside), which they and the caller share.
    ahead_.workers();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = open_files() + 1 + platform::descriptors_beside_an_open;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto got = run(ahead_, items);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(got[i].second, count::FileCount::of(static_cast<std::int64_t>(i) + 1))
            << items[i].path << " passed over for want of a descriptor";
    }
}

// Descriptors that run out once the workers have started: a worker's open fails for want of one,
// and the file is counted again in its turn, by the caller, once the limit is back. Forced: the
// first worker about to open a file takes every descriptor away (a limit of none); the caller's
// first count in turn gives them back.
TEST(ReadAheadShortOfDescriptors, AFileWhoseOpenAheadLackedADescriptorIsCountedInItsTurn) {
    TempDir tmp;
    std::vector<Item> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back({tmp.file(std::to_string(i), std::string(i, '\n')), true});
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    testing_support::HeldSchedule seam;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> lowered{false};
    std::atomic<std::uint64_t> lacking{0};  // the job whose open lacked a descriptor
    seam.rule = [&](Point point, std::uint64_t job) {
        if (point == Point::opening && std::this_thread::get_id() != caller &&
            !lowered.exchange(true)) {
            lacking = job;
            rlimit none = saved;
            none.rlim_cur = 0;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        }
        if (point == Point::in_turn) {
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        }
    };
    FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    // The caller hands over the first batch and waits, so that a worker, not the caller, opens
    // a file first, however loaded the machine.
    auto got = run(ahead, items, -1, [&](std::size_t at) {
        if (at == 32) {
            seam.wait_until([&](testing_support::HeldSchedule&) { return lowered.load(); });
        }
    });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(lowered) << "no worker opened a file";
    EXPECT_TRUE(seam.seen(Point::in_turn, lacking)) << "the file that lacked a descriptor was not "
                                                       "counted again in its turn";
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(got[i].second, count::FileCount::of(static_cast<std::int64_t>(i) + 1))
            << items[i].path << " passed over for want of a descriptor";
    }
}

// Files whose data is on the disk only are set aside while the next ones are counted, within a
// tight descriptor limit: every file counted once, in order, and none left open, also when the
// listing ends early; and the workers, the files they set aside and the places of the shared files
// fit the descriptors left, so no open ahead lacks one.
TEST(ReadAheadUncached, FilesOnlyOnTheDiskAreCountedInOrderWithinATightDescriptorLimit) {
    TempDir tmp;
    std::vector<Item> items;
    for (int i = 0; i < 300; ++i) {
        items.push_back({tmp.file(std::to_string(i), std::string(i, '\n')), true});
    }
    auto evict = [&] {
        int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        ASSERT_EQ(::syncfs(dir), 0);
        ::close(dir);
        for (const Item& item : items) {
            int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    };
    struct Case {
        const char* what;
        unsigned workers;  // wanted
        int free;          // descriptors free as the workers start
    };
    // What each thread's opens hold beside its files, the caller's too.
    constexpr int beside = static_cast<int>(platform::descriptors_beside_an_open);
    const Case cases[] = {
        {"four workers, each with room for one more file", 4, 14 + beside * (4 + 1)},
        {"fewer descriptors than workers wanted and a shared place", 8, 12 + beside * (7 + 1)},
    };
    // Where threads start at all: under the tight limit the workers must start too, beside the
    // shared places, or the limit's budget is wrong.
    {
        FileCounter probe_files;
        ReadAhead probe(probe_files, 4);
        if (probe.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    bool held = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rlimit tight = saved;
        tight.rlim_cur = testing_support::open_descriptors() + c.free;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        tight.rlim_cur -= platform::free_descriptors() - c.free;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        ASSERT_EQ(platform::free_descriptors(), c.free);
        testing_support::HeldSchedule seam;
        FileCounter files;
        ReadAhead ahead(files, c.workers, &seam);
        const unsigned workers = ahead.workers();
        if (platform::own_tables_possible()) {
            ASSERT_TRUE(testing_support::wait_for_own_tables(workers)) << "a worker never started";
        }
        evict();
        auto got = run(ahead, items);
        evict();
        const std::size_t open_before = testing_support::open_descriptors();
        auto some = run(ahead, items, 5);
        const std::size_t open_after = testing_support::open_descriptors();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_GE(workers, 2u) << "no room for the workers beside the shared places";
        ASSERT_EQ(got.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(got[i].first, items[i].path) << "out of the listing's order";
            EXPECT_EQ(got[i].second, count::FileCount::of(static_cast<std::int64_t>(i) + 1));
        }
        EXPECT_EQ(some.size(), 5u);
        EXPECT_EQ(open_after, open_before) << "a file set aside was left open at the stop";
        std::size_t lacked = 0;
        for (std::uint64_t j = 0; j < items.size(); ++j) {
            lacked += seam.seen(Point::in_turn, j);
            held = held || seam.seen(Point::set_aside, j);
        }
        EXPECT_EQ(lacked, 0u) << "opens ahead lacked a descriptor";
    }
    if (!held) GTEST_SKIP() << "every read found its data cached here (tmpfs, or no RWF_NOWAIT)";
}

// Within a tight descriptor limit one file is shared at a time: the other big files wait, closed,
// for its place, and are then shared in their turn, none read by one thread alone; every count
// right and in order.
TEST(ReadAheadShortOfDescriptors, BigFilesBeyondTheSharedPlacesWaitForOneAndAreSharedInTurn) {
    TempDir tmp;
    std::vector<Item> items;
    std::vector<std::int64_t> expected;
    for (int k = 0; k < 4; ++k) {
        const std::size_t size =
            count::SharingPolicy::split_size + (k + 1) * count::SharingPolicy::window_bytes + 7;
        items.push_back({tmp.file("big-" + std::to_string(k), std::string(size, '\n')), true});
        expected.push_back(static_cast<std::int64_t>(size) + 1);
        items.push_back({tmp.file("small-" + std::to_string(k), "x\n"), true});
        expected.push_back(2);
    }
    // Where threads start at all: under the tight limit the workers must start too, beside the
    // shared places, or the limit's budget is wrong.
    {
        FileCounter probe_files;
        ReadAhead probe(probe_files, 4);
        if (probe.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Room for four workers with one file each, and one shared file, beside the caller's; and
    // what the opens of each hold beside.
    const int free = 4 + 6 + static_cast<int>(platform::descriptors_beside_an_open) * (4 + 1);
    tight.rlim_cur = testing_support::open_descriptors() + free;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    tight.rlim_cur -= platform::free_descriptors() - free;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    testing_support::HeldSchedule seam;
    FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    const unsigned workers = ahead.workers();
    auto got = run(ahead, items);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GE(workers, 2u) << "no room for the workers beside the shared places";
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(got[i].first, items[i].path) << "out of the listing's order";
        EXPECT_EQ(got[i].second, count::FileCount::of(expected[i])) << items[i].path;
    }
    for (std::uint64_t j = 0; j < items.size(); j += 2) {
        EXPECT_TRUE(seam.seen(Point::shared, j)) << items[j].path << " was not shared";
    }
}

// The signals that end the run reach the thread that draws the status line and puts the terminal
// back, never a worker: every worker starts with them blocked.
TEST_F(ReadAheadTest, WorkersLeaveTheSignalsThatEndTheRunToTheOtherThreads) {
    if (ahead_.workers() == 0) GTEST_SKIP() << "no workers here";
    // The threads there are before (the fixture's workers, a sanitizer's own), then new workers.
    std::vector<std::filesystem::path> before;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        before.push_back(task.path());
    }
    ReadAhead ahead{files_};
    const unsigned started = ahead.workers();
    const std::vector<int> faults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    // The other threads' "SigBlk:" lines. A thread just made has every signal blocked until it
    // sets its own mask: read again while one has a fault blocked, for 10 seconds at most.
    std::vector<std::string> masks;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool settled = false; !settled && std::chrono::steady_clock::now() < deadline;) {
        masks.clear();
        settled = true;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (std::find(before.begin(), before.end(), task.path()) != before.end()) continue;
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigBlk:", 0) != 0) continue;
                const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
                for (int sig : faults) settled = settled && (blocked & bit(sig)) == 0;
                masks.push_back(line);
            }
        }
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const std::string& line : masks) {
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        // Every signal sent to the process goes to the dialogue's thread, stops and resizes too;
        // a thread's own fault is its own to take.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH, SIGUSR1,
                        SIGUSR2, SIGALRM, SIGPIPE, SIGRTMIN, SIGRTMAX}) {
            EXPECT_NE(blocked & bit(sig), 0u) << "signal " << sig << " in " << line;
        }
        for (int sig : faults) {
            EXPECT_EQ(blocked & bit(sig), 0u) << "signal " << sig << " in " << line;
        }
    }
    EXPECT_EQ(masks.size(), started);
}

}  // namespace

namespace {

// Bytes this process has read so far (/proc/self/io's rchar): holes read count as any bytes.
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// A real sparse file of 16 GiB holding 8 KiB, on a file system of this machine that reports its
// holes (tmpfs, ext4): the 6th wanted entry of a listing reads less than 16 MiB of it, when the
// pool starts at it and in a second listing after the pool started, and so does the same file
// counted first, in turn.
TEST(ReadAheadSparse, AHoleIsNeverReadWhereverTheFileIsListed) {
    if (bytes_read_so_far() < 0) GTEST_SKIP() << "no /proc/self/io to count the bytes read";
    for (const char* where : {"/dev/shm", static_cast<const char*>(nullptr)}) {
        TempDir tmp;  // under TMPDIR or /tmp
        const std::string dir = where != nullptr ? std::string(where) : tmp.path();
        SCOPED_TRACE(dir);
        const std::string path = dir + "/linecount-sparse-" + std::to_string(::getpid());
        const std::int64_t size = std::int64_t{16} << 30;
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        struct Remove {
            std::string path;
            ~Remove() { ::unlink(path.c_str()); }
        } remove{path};
        const std::string lines(4096, '\n');
        const bool written = ::pwrite(fd, lines.data(), lines.size(), 0) == 4096 &&
                             ::pwrite(fd, lines.data(), lines.size(), size - 4096) == 4096;
        const off_t data = ::lseek(fd, 1 << 20, SEEK_DATA);
        ::close(fd);
        if (!written || data != size - 4096) {
            std::printf("skipped: %s reports no holes\n", dir.c_str());
            continue;
        }
        std::vector<Item> sixth;
        for (int k = 0; k < 5; ++k) {
            sixth.push_back({tmp.file("small-" + std::to_string(k), "a\nb\n"), true});
        }
        sixth.push_back({path, true});
        const count::FileCount expected = count::FileCount::of(8192 + 1);
        FileCounter files;
        ReadAhead ahead(files, 4);
        long long before = bytes_read_so_far();
        auto got = run(ahead, {{path, true}});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second, expected);
        EXPECT_LT(bytes_read_so_far() - before, 16 << 20) << "in turn: the holes were read";
        for (const char* listing : {"the pool started at it", "after the pool started"}) {
            before = bytes_read_so_far();
            got = run(ahead, sixth);
            ASSERT_EQ(got.size(), 6u);
            EXPECT_EQ(got[5].second, expected) << listing;
            EXPECT_LT(bytes_read_so_far() - before, 16 << 20) << listing << ": the holes were read";
        }
    }
}

}  // namespace
