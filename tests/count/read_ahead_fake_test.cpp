// The workers over a fake file layer (fake_file_input.h): files that cannot seek, slow files that
// every worker must read at once, and the progress of the head while a worker or the caller reads
// it. The fake's gates hold reads until the test lets them through, so nothing here is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/progress.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using Point = count::ScheduleSeam::Point;
using testing_support::HeldSchedule;
using testing_support::Item;

// Everything the read-ahead hands out for `paths`, in order: at most `most` entries, `before_stop`
// called before it stops. `source_hook` is called before each entry is given, with its index.
std::vector<std::pair<std::string, FileCount>> run(
    ReadAhead& ahead, const std::vector<std::string>& paths,
    const std::function<void(std::size_t)>& source_hook = {}, std::size_t most = ~std::size_t{0},
    const std::function<void()>& before_stop = {}) {
    std::size_t at = 0;
    ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
        if (at == paths.size()) return false;
        if (source_hook) source_hook(at);
        path = paths[at++];
        wanted = platform::native_from_narrow(path, open_path);
        return true;
    });
    std::vector<std::pair<std::string, FileCount>> out;
    std::string path;
    FileCount count;
    while (out.size() < most && ahead.next(path, count)) out.emplace_back(path, count);
    if (before_stop) before_stop();
    ahead.finish();
    return out;
}

// The gates closed again after each test, and opened whatever it does, so nothing waits on.
class FakeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_files::slow_reads().close();
        fake_files::stuck_reads().close();
    }
    void TearDown() override {
        fake_files::slow_reads().open();
        fake_files::stuck_reads().open();
    }
};

// No thread is started for a listing of local files the caller counts as fast alone: one file, a
// few small ones, entries that are not counted. The pool starts at the first file big enough to
// share, at the wanted entry after the first few, or at a file not on a local file system, and
// counts it and all that follow; the counts are the same.
TEST_F(FakeFiles, ThePoolStartsOnlyOnceTheWorkNeedsIt) {
    {
        count::FileCounter files;
        ReadAhead probe(files, 4);
        if (probe.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    }
    const unsigned few = ReadAhead::in_turn_first;
    struct Local {
        Local() { fake_files::local_file_system = true; }
        ~Local() { fake_files::local_file_system = false; }
    } local;
    const std::string big = "lines-" + std::to_string(count::SharingPolicy::split_size + 7);
    struct Case {
        std::string what;
        std::vector<Item> items;
        bool pool;
        std::size_t first_pooled;  // the first entry a worker may count, when the pool starts
    };
    std::vector<Case> cases;
    cases.push_back({"one small file", {{"d/lines-3", true}}, false, 0});
    Case some{"as many small files as are counted in turn", {}, false, 0};
    for (unsigned i = 0; i < few; ++i) some.items.push_back({"d/lines-" + std::to_string(i), true});
    cases.push_back(some);
    Case excluded{"many entries not counted, and a few small files", {}, false, 0};
    for (unsigned i = 0; i < 3000; ++i) {
        excluded.items.push_back({"d/lines-" + std::to_string(i), i % 1000 == 999});
    }
    cases.push_back(excluded);
    Case more{"one small file more", some.items, true, few};
    more.items.push_back({"d/lines-99", true});
    for (unsigned i = 0; i < 100; ++i) more.items.push_back({"d/lines-" + std::to_string(i), true});
    cases.push_back(more);
    cases.push_back({"a big file first", {{"d/" + big, true}, {"d/lines-4", true}}, true, 0});
    cases.push_back(
        {"a big file after small ones", {{"d/lines-1", true}, {"d/" + big, true}}, true, 1});
    cases.push_back({"one small file elsewhere", {{"d/lines-3", true}}, true, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_files::local_file_system = c.what != "one small file elsewhere";
        count::FileCounter files;
        HeldSchedule seam;
        ReadAhead ahead(files, 4, &seam);
        auto got = testing_support::run(ahead, c.items);
        ASSERT_EQ(got.size(), c.items.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string& name = c.items[i].path;
            const FileCount expected =
                c.items[i].wanted ? FileCount::of(std::stoll(name.substr(name.find('-') + 1)) + 1)
                                  : FileCount{};
            ASSERT_EQ(got[i].first, name);
            EXPECT_EQ(got[i].second, expected) << name;
        }
        EXPECT_EQ(ahead.started(), c.pool);
        EXPECT_EQ(fake_files::open_now(), 0u);
        for (std::size_t i = 0; i < c.first_pooled; ++i) {
            EXPECT_FALSE(seam.seen(Point::opening, i)) << "entry " << i << " went to the pool";
        }
        if (c.pool) {
            EXPECT_TRUE(seam.seen(Point::opening, c.first_pooled)) << "not counted by the pool";
        }
        if (c.pool && c.items[c.first_pooled].path == "d/" + big) {
            EXPECT_TRUE(seam.seen(Point::shared, c.first_pooled)) << "the big file not shared";
        }
    }
}

TEST_F(FakeFiles, AFileThatCannotSeekIsReadInSequenceOnEveryPath) {
    // Below and at the size from which the counter in turn maps windows, and past the size from
    // which the workers share a file.
    const std::int64_t sizes[] = {
        count::FileCounter::map_threshold - 1, count::FileCounter::map_threshold,
        count::SharingPolicy::split_size + 3 * count::SharingPolicy::window_bytes + 5};
    std::vector<std::string> paths;
    for (std::int64_t size : sizes) paths.push_back("d/unseekable-" + std::to_string(size));
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers == 1 ? "in turn" : "with workers");
        count::FileCounter files;
        ReadAhead ahead(files, workers);
        auto got = run(ahead, paths);
        ASSERT_EQ(got.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(got[i].second, FileCount::of(sizes[i] + 1)) << paths[i];
        }
    }
}

TEST_F(FakeFiles, AsManyWorkersReadAtOnceAsSlowFilesWait) {
    constexpr int files_waiting = 8;
    std::vector<std::string> paths;
    for (int i = 0; i < files_waiting; ++i) paths.push_back("d/slow-" + std::to_string(i));
    count::FileCounter files;
    ReadAhead ahead(files, files_waiting);
    if (ahead.workers() < files_waiting) GTEST_SKIP() << "fewer worker threads could start";
    bool all_at_once = false;
    std::thread gatekeeper([&] {
        all_at_once = fake_files::slow_reads().wait_for_waiting(files_waiting);
        fake_files::slow_reads().open();
    });
    auto got = run(ahead, paths);
    gatekeeper.join();
    EXPECT_TRUE(all_at_once) << "at most " << fake_files::slow_reads().most_waiting()
                             << " of the slow files were read at once";
    ASSERT_EQ(got.size(), paths.size());
    for (const auto& [path, count] : got) {
        EXPECT_EQ(count, FileCount::of(fake_files::slow_size + 1)) << path;
    }
}

// A few slow files not on a local file system (each read waits at the gate, as a FUSE or NFS
// request waits on its server) are read at once from the listing's first: the pool starts at
// the first of them, without being asked to.
TEST_F(FakeFiles, SlowFilesElsewhereAreReadAtOnceFromTheFirst) {
    constexpr int slow = static_cast<int>(ReadAhead::in_turn_first);
    {
        count::FileCounter files;
        ReadAhead probe(files, slow);
        if (probe.workers() < static_cast<unsigned>(slow)) {
            GTEST_SKIP() << "fewer worker threads could start";
        }
    }
    std::vector<std::string> paths;
    for (int i = 0; i < slow; ++i) paths.push_back("d/slow-" + std::to_string(i));
    count::FileCounter files;
    ReadAhead ahead(files, slow);
    bool all_at_once = false;
    // The gate's wait gives up after 20 seconds, a hang guard: read one at a time, they never
    // wait together, and the gate opens all the same.
    std::thread gatekeeper([&] {
        all_at_once = fake_files::slow_reads().wait_for_waiting(slow);
        fake_files::slow_reads().open();
    });
    auto got = run(ahead, paths);
    gatekeeper.join();
    EXPECT_TRUE(all_at_once) << "at most " << fake_files::slow_reads().most_waiting()
                             << " of the slow files were read at once";
    ASSERT_EQ(got.size(), paths.size());
    for (const auto& [path, count] : got) {
        EXPECT_EQ(count, FileCount::of(fake_files::slow_size + 1)) << path;
    }
}

// Records what the watcher is told, and lets a test wait for the head's count to reach a mark.
class Recorder : public count::Progress {
  public:
    struct Call {
        std::string name;  // the file begun
        std::int64_t counted = 0;
        std::int64_t size = 0;
    };
    void begin(std::string_view name) override {
        check();
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(current_.empty()) << "begin inside a file";
        current_ = name;
        begun_.push_back(current_);
    }
    void advance(std::int64_t counted, std::int64_t size) override {
        check();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            EXPECT_FALSE(current_.empty()) << "advance outside a file";
            advances_.push_back({current_, counted, size});
        }
        changed_.notify_all();
    }
    void end() override {
        check();
        std::lock_guard<std::mutex> lock(mutex_);
        current_.clear();
    }
    // Waits until `name` is shown with `counted` bytes or more: true, or false after 20 seconds.
    bool wait_for(const std::string& name, std::int64_t counted) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return !advances_.empty() && advances_.back().name == name &&
                   advances_.back().counted >= counted;
        });
    }
    std::vector<Call> advances() {
        std::lock_guard<std::mutex> lock(mutex_);
        return advances_;
    }
    std::vector<std::string> begun() {
        std::lock_guard<std::mutex> lock(mutex_);
        return begun_;
    }

  private:
    void check() { EXPECT_EQ(std::this_thread::get_id(), caller_) << "told on another thread"; }
    std::thread::id caller_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    std::vector<std::string> begun_;
    std::vector<Call> advances_;
};

TEST_F(FakeFiles, TheProgressOfTheHeadMovesWhileItIsReadAndNamesNoOtherFile) {
    // The head reads slowly, block by block as the test lets it. After it come a file shared among
    // the threads, whose windows the caller may count while it waits (under the head's name it
    // must show the head's bytes, not that file's), and files that stay stuck until the end, so a
    // caller that took one of them would show nothing more of the head.
    std::vector<std::string> paths = {
        "d/slow-head", "d/lines-" + std::to_string(count::SharingPolicy::split_size + 4096),
        "d/stuck-1", "d/stuck-2", "d/stuck-3"};
    while (paths.size() < 40) paths.push_back("d/refused-" + std::to_string(paths.size()));
    // Either thread may read the head; the second time a worker does, as the caller waits.
    for (bool worker_reads_head : {false, true}) {
        SCOPED_TRACE(worker_reads_head ? "a worker reads the head" : "either thread reads it");
        fake_files::slow_reads().close();
        fake_files::stuck_reads().close();
        count::FileCounter files;
        Recorder recorder;
        files.set_progress(&recorder);
        testing_support::HeldSchedule seam;
        const std::thread::id caller = std::this_thread::get_id();
        ReadAhead ahead(files, 4, &seam);
        if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
        constexpr int shown = 8;  // blocks of the head let through one at a time
        int reached = 0;
        std::thread gatekeeper([&] {
            for (int k = 1; k <= shown; ++k) {
                fake_files::slow_reads().allow(1);
                if (!recorder.wait_for(paths[0],
                                       k * static_cast<std::int64_t>(ReadAhead::worker_block)))
                    break;
                reached = k;
            }
            fake_files::slow_reads().open();
            fake_files::stuck_reads().open();
        });
        auto got = run(ahead, paths, [&](std::size_t at) {
            if (worker_reads_head && at == 32) {
                seam.wait_until([&](testing_support::HeldSchedule& h) {
                    const std::thread::id who = h.who(Point::opening, 0);
                    return who != std::thread::id{} && who != caller;
                });
            }
        });
        gatekeeper.join();
        files.set_progress(nullptr);
        EXPECT_EQ(reached, shown) << "the head's progress stood still while it was read";
        ASSERT_EQ(got.size(), paths.size());
        ASSERT_FALSE(recorder.begun().empty());
        EXPECT_EQ(recorder.begun().front(), paths[0]);
        for (const auto& call : recorder.advances()) {
            if (call.name != paths[0]) continue;
            EXPECT_EQ(call.size, fake_files::slow_size)
                << "another file's size under the head's name";
            EXPECT_LE(call.counted, call.size);
        }
    }
}

// The caller waiting for a head that all the threads share is woken as its last window is
// summed, though the files after it stay stuck (and no progress line wakes it now and then).
TEST_F(FakeFiles, AHeadSharedAmongTheThreadsIsTakenWhileTheFilesAfterItStayStuck) {
    const std::vector<std::string> paths = {
        "d/lines-" + std::to_string(count::SharingPolicy::split_size +
                                    9 * count::SharingPolicy::window_bytes),
        "d/stuck-1", "d/stuck-2", "d/stuck-3"};
    testing_support::HeldSchedule seam;
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
    bool taken_first = false;
    std::thread gatekeeper([&] {
        taken_first = seam.wait_for(Point::taken, 0);
        fake_files::stuck_reads().open();
    });
    auto got = run(ahead, paths);
    gatekeeper.join();
    EXPECT_TRUE(taken_first) << "the caller slept on while the head was done";
    ASSERT_EQ(got.size(), paths.size());
    EXPECT_EQ(got[0].second, FileCount::of(count::SharingPolicy::split_size +
                                           9 * count::SharingPolicy::window_bytes + 1));
}

// A stop ends the read of a file that cannot seek (read by one thread, in sequence) at its next
// block, not at its end.
TEST_F(FakeFiles, AStopEndsTheReadOfAFileThatCannotSeekAtItsNextBlock) {
    const std::int64_t size = std::int64_t{1} << 30;
    const std::vector<std::string> paths = {"d/refused-1",
                                            "d/stuck-unseekable-" + std::to_string(size)};
    testing_support::HeldSchedule seam;
    const std::thread::id caller = std::this_thread::get_id();
    // The reads of the second file go on only once the caller has told the threads to stop.
    seam.rule = [](Point point, std::uint64_t) {
        if (point == Point::stopping) fake_files::stuck_reads().open();
    };
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
    std::int64_t before = 0;
    // The caller takes the first entry once a worker waits in the second one's first read.
    auto got = run(
        ahead, paths,
        [&](std::size_t at) {
            if (at == 1) before = fake_files::served_bytes.load();
        },
        1,
        [&] {
            seam.wait_until([&](testing_support::HeldSchedule& h) {
                const std::thread::id who = h.who(Point::opening, 1);
                return who != std::thread::id{} && who != caller;
            });
            fake_files::stuck_reads().wait_for_waiting(1);
        });
    EXPECT_EQ(got.size(), 1u);
    EXPECT_LE(fake_files::served_bytes.load() - before,
              2 * static_cast<std::int64_t>(ReadAhead::worker_block))
        << "read on after the stop";
    EXPECT_EQ(fake_files::open_now(), 0u);
}

// Files whose data is not cached yet are set aside and counted later by the worker that holds
// them: each once, in the listing's order, closed whatever happens; and where the system cannot
// tell what is cached, read as they come.
TEST_F(FakeFiles, FilesNotCachedYetAreCountedOnceInOrderAndClosed) {
    struct Case {
        const char* what;
        const char* kind;  // of every third file; the others are cached
        bool all;          // every file of that kind
    };
    const Case cases[] = {
        {"every file uncached", "uncached-", true},
        {"some uncached", "uncached-", false},
        {"the flag refused", "refused-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (int i = 0; i < 600; ++i) {
            const bool odd = c.all || i % 3 == 0;
            paths.push_back(std::string("d/") + (odd ? c.kind : "refused-") + std::to_string(i));
        }
        count::FileCounter files;
        HeldSchedule seam;
        const std::thread::id caller = std::this_thread::get_id();
        ReadAhead ahead(files, 4, &seam);
        // The pool started before the listing, so that its first files go to the workers too.
        // The caller hands over its second batch once a worker has opened the first file, so a
        // worker, which sets files aside, reads one whatever the schedule (the caller reads its
        // own as they come).
        ahead.workers();
        auto got = run(ahead, paths, [&](std::size_t at) {
            if (at != 32 || ahead.workers() < 2) return;
            seam.wait_until([&](HeldSchedule& h) {
                const std::thread::id who = h.who(Point::opening, 0);
                return who != std::thread::id{} && who != caller;
            });
        });
        ASSERT_EQ(got.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_EQ(got[i].first, paths[i]) << "out of the listing's order";
            EXPECT_EQ(got[i].second, FileCount::of(static_cast<std::int64_t>(i) + 1)) << paths[i];
        }
        EXPECT_EQ(fake_files::open_now(), 0u) << "a file left open";
        if (std::string(c.kind) == "uncached-" && ahead.workers() > 1) {
            EXPECT_TRUE(seam.seen(Point::set_aside, 0))
                << "the worker did not set the first file aside";
        }
        // Stopped early, with files set aside: every one of them is closed.
        auto some = run(ahead, paths, {}, 7);
        EXPECT_EQ(some.size(), 7u);
        EXPECT_EQ(fake_files::open_now(), 0u) << "a file set aside was left open at the stop";
    }
}

// A listing of fake files and what each entry must give.
struct Listing {
    std::vector<Item> items;
    std::vector<FileCount> expected;

    // `name` (fake_file_input.h), counted as `lines` lines, or left out when not wanted.
    void add(const std::string& name, std::int64_t lines, bool wanted = true) {
        items.push_back({"d/" + name, wanted});
        expected.push_back(wanted ? FileCount::of(lines) : FileCount{});
    }
    // Small files up to `size` entries.
    void small_files_to(std::size_t size) {
        while (items.size() < size)
            add("lines-" + std::to_string(items.size() % 5), items.size() % 5 + 1);
    }
    void check(const std::vector<std::pair<std::string, FileCount>>& got) const {
        ASSERT_EQ(got.size(), items.size());
        std::size_t wrong = 0;
        std::size_t first = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(got[i].first, items[i].path) << "out of the listing's order";
            if (got[i].second != expected[i] && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "entries with another count; the first, " << items[first].path
                             << ", gave " << ::testing::PrintToString(got[first].second)
                             << " instead of " << ::testing::PrintToString(expected[first]);
    }
};

const std::int64_t big_size =
    count::SharingPolicy::split_size + 2 * count::SharingPolicy::window_bytes;

// Forces how a listing starts: each of the `workers` workers claims one of the listing's first jobs
// alone (the caller hands over its second batch only once each holds one) and waits as it is about
// to open it, until the caller, the ring full, waits for the head. The first of them back then
// claims the next 31 jobs at once. Job `shared_job`, a big file, is opened once every other worker
// holds its job, and its worker waits once it has shared it instead, so that the caller alone can
// count its windows.
struct FirstClaims {
    HeldSchedule& seam;
    unsigned workers;
    std::uint64_t shared_job = ~std::uint64_t{0};
    std::thread::id caller = std::this_thread::get_id();

    bool all_held(HeldSchedule& s) const {
        for (std::uint64_t j = 0; j < workers; ++j) {
            if (!s.seen(j == shared_job ? Point::shared : Point::opening, j)) return false;
        }
        return true;
    }
    // For the seam's rule.
    void hold(Point point, std::uint64_t job) {
        if (job >= workers || std::this_thread::get_id() == caller) return;
        if (point == Point::opening && job == shared_job) {
            seam.wait_until([&](HeldSchedule& s) {
                for (std::uint64_t j = 0; j < workers; ++j) {
                    if (j != shared_job && !s.seen(Point::opening, j)) return false;
                }
                return true;
            });
        } else if (point == (job == shared_job ? Point::shared : Point::opening)) {
            seam.wait_for(Point::waiting, 0);
        }
    }
    // For the source hook.
    void before_entry(std::size_t at) {
        if (at == 32) seam.wait_until([&](HeldSchedule& s) { return all_held(s); });
    }
};

// Each entry gets its own count, whatever the slot held before and whatever went short.
TEST_F(FakeFiles, EveryEntryGetsItsOwnCount) {
    struct Case {
        const char* what;
        Listing listing;
    };
    std::vector<Case> cases(2);
    // Files left out in the slots of counted files a ring earlier.
    cases[0].what = "entries left out, in reused slots";
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 2) {
            cases[0].listing.add("left-out-" + std::to_string(i) + ".db", 0, false);
        } else {
            cases[0].listing.add("lines-" + std::to_string(i), i + 1);
        }
    }
    // A shared file whose windows find no descriptor for a reader: counted again in its turn.
    cases[1].what = "a shared file whose windows lack a reader";
    cases[1].listing.add("reader-lacks-" + std::to_string(big_size), big_size + 1);
    cases[1].listing.small_files_to(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        count::FileCounter files;
        ReadAhead ahead(files, 4);
        if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
        c.listing.check(testing_support::run(ahead, c.listing.items));
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// The caller hands over 1,024 entries before it first waits: 64 made 20,000 small files take about
// twice as long.
TEST_F(FakeFiles, TheCallerHandsOverAThousandEntriesBeforeItWaits) {
    constexpr std::uint64_t measured_depth = 1024;
    Listing listing;
    for (int i = 0; i < 3000; ++i) listing.add("left-out-" + std::to_string(i) + ".db", 0, false);
    HeldSchedule seam;
    std::mutex mutex;
    bool taken = false;
    std::uint64_t deepest = 0;  // the most entries handed over before the first was taken
    seam.rule = [&](Point point, std::uint64_t job) {
        std::lock_guard<std::mutex> lock(mutex);
        if (point == Point::taken) taken = true;
        if (point == Point::filled && !taken) deepest = std::max(deepest, job);
    };
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
    listing.check(testing_support::run(ahead, listing.items));
    EXPECT_GE(deepest, measured_depth) << "the read-ahead is shallower than measured";
}

// Descriptors that ran short in one listing leave the next one to the workers again.
TEST_F(FakeFiles, DescriptorsShortInOneListingLeaveTheNextOneToTheWorkers) {
    Listing short_one;
    short_one.items.push_back({"d/no-descriptors-1", true});
    short_one.expected.push_back(FileCount::failure(fake_files::no_descriptors));
    short_one.small_files_to(100);
    Listing next;
    next.small_files_to(100);
    HeldSchedule seam;
    std::atomic<int> listing{0};
    std::atomic<int> in_turn[2] = {0, 0};
    seam.rule = [&](Point point, std::uint64_t) {
        if (point == Point::in_turn) ++in_turn[listing.load()];
    };
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start";
    short_one.check(testing_support::run(ahead, short_one.items));
    listing = 1;
    next.check(testing_support::run(ahead, next.items));
    EXPECT_GT(in_turn[0].load(), 0) << "the first listing never ran short";
    EXPECT_EQ(in_turn[1].load(), 0) << "the next listing was counted in turn";
}

// A worker hands over what it has counted before a long read, and the job the caller waits for as
// soon as it is counted: neither waits behind the next file of its claim, whose reads the test
// lets through only once the caller has taken it. Forced (FirstClaims): one worker claims jobs n
// to n + 30; job n is small, job n + 1 is read only when let through.
TEST_F(FakeFiles, ACountedFileDoesNotWaitBehindTheNextFileOfItsClaim) {
    struct Case {
        const char* what;
        const char* next;  // job n + 1
        std::int64_t lines;
        bool awaited;  // the caller waits for job n before the worker counts it
    };
    const Case cases[] = {
        {"before a long read", "stuck-next", fake_files::slow_size + 1, false},
        {"the job the caller waits for", "stuck-unseekable-10", 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_files::stuck_reads().close();
        HeldSchedule seam;
        count::FileCounter files;
        ReadAhead ahead(files, 4, &seam);
        const unsigned n = ahead.workers();
        if (n < 2) GTEST_SKIP() << "no worker thread could start";
        FirstClaims first{seam, n};
        Listing listing;
        listing.small_files_to(n + 1);
        listing.add(c.next, c.lines);
        listing.small_files_to(1100);
        seam.rule = [&](Point point, std::uint64_t job) {
            first.hold(point, job);
            const bool by_caller = std::this_thread::get_id() == first.caller;
            if (point == Point::taken && job == n - 1) {
                // The caller goes on to job n once its worker has claimed it, and, when not
                // awaited, has counted it.
                seam.wait_for(Point::opening, c.awaited ? n : n + 1);
            }
            if (point == Point::opening && job == n && !by_caller && c.awaited) {
                seam.wait_for(Point::waiting, n);
            }
        };
        bool taken = false;
        std::thread gatekeeper([&] {
            taken = seam.wait_for(Point::taken, n);
            fake_files::stuck_reads().open();
        });
        auto got = testing_support::run(ahead, listing.items, -1,
                                        [&](std::size_t at) { first.before_entry(at); });
        gatekeeper.join();
        seam.rule = {};
        EXPECT_TRUE(taken) << "job " << n << " waited behind the next file of its claim";
        EXPECT_NE(seam.who(Point::opening, n), first.caller) << "the schedule was not forced";
        listing.check(got);
    }
}

// A big file that finds every shared place taken is closed while it waits for one. Forced: one
// worker claims 31 big files at once (FirstClaims), and no shared file ends before one is parked,
// as every thread that comes to read a shared file's rest waits there until then.
TEST_F(FakeFiles, ABigFileParkedForASharedPlaceIsClosedWhileItWaits) {
    HeldSchedule seam;
    count::FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    const unsigned n = ahead.workers();
    if (n < 2) GTEST_SKIP() << "no worker thread could start";
    FirstClaims first{seam, n};
    Listing listing;
    listing.small_files_to(n);
    constexpr unsigned big_files = count::SharingPolicy::max_shared + 8;
    for (unsigned k = 0; k < big_files; ++k)
        listing.add("lines-" + std::to_string(big_size), big_size + 1);
    listing.small_files_to(1100);
    auto parked = [&](HeldSchedule& s) {
        for (std::uint64_t j = n; j < n + big_files; ++j) {
            if (s.seen(Point::parked, j)) return true;
        }
        return false;
    };
    seam.rule = [&](Point point, std::uint64_t job) {
        first.hold(point, job);
        if (point == Point::rest) seam.wait_until(parked);
    };
    auto got = testing_support::run(ahead, listing.items, -1,
                                    [&](std::size_t at) { first.before_entry(at); });
    seam.rule = {};
    EXPECT_TRUE(parked(seam)) << "no big file was parked";
    listing.check(got);
    EXPECT_EQ(fake_files::open_now(), 0u) << "a parked file was left open";
}

// While the caller waits for a head that a worker is about to open, it shows nothing of it: not
// 0 B of 0 B, nor the bytes of the job its slot held before. Forced (FirstClaims): the head is held
// unopened while the caller counts every window of the shared file after it; then the same in a
// second listing, over the same slots.
TEST_F(FakeFiles, TheCallerShowsNothingOfAHeadNotYetOpened) {
    HeldSchedule seam;
    count::FileCounter files;
    Recorder recorder;
    files.set_progress(&recorder);
    ReadAhead ahead(files, 4, &seam);
    const unsigned n = ahead.workers();
    if (n < 2) GTEST_SKIP() << "no worker thread could start";
    FirstClaims first{seam, n, 1};
    seam.rule = [&](Point point, std::uint64_t job) { first.hold(point, job); };
    for (std::int64_t head_size : {100, 200}) {
        SCOPED_TRACE(head_size == 100 ? "first listing" : "second listing");
        seam.forget();
        Listing listing;
        listing.add("lines-" + std::to_string(head_size), head_size + 1);
        listing.add("lines-" + std::to_string(big_size), big_size + 1);
        listing.small_files_to(1100);
        listing.check(testing_support::run(ahead, listing.items, -1,
                                           [&](std::size_t at) { first.before_entry(at); }));
        EXPECT_NE(seam.who(Point::opening, 0), first.caller) << "the schedule was not forced";
        for (const auto& call : recorder.advances()) {
            if (call.name != listing.items[0].path) continue;
            EXPECT_EQ(call.size, head_size)
                << "shown before it was opened: " << call.counted << " of " << call.size;
        }
    }
    seam.rule = {};
    files.set_progress(nullptr);
}

}  // namespace

namespace {

// A sparse file of 16 GiB holding 8 KiB on a local file system reads nothing of its holes, on
// every path: first in a listing (in turn), as the 6th wanted entry (the pool starts at it, a
// worker reads it), in a second listing after the pool started, and with no pool at all. Each
// time it gets the same plan, so the same bytes are read; the count is that of its 8 KiB.
TEST_F(FakeFiles, ASparseFileReadsNothingOfItsHolesWhereverItIsListed) {
    const std::string sparse = "holey-" + std::to_string(std::int64_t{16} << 30);
    const FileCount expected = FileCount::of(2 * fake_files::sparse_part + 1);
    std::vector<std::string> sixth;
    for (int k = 0; k < 5; ++k) sixth.push_back("lines-" + std::to_string(100 + k));
    sixth.push_back(sparse);
    fake_files::local_file_system = true;
    struct Case {
        const char* what;
        unsigned workers;
        std::vector<std::string> listing;
        int listings;
    };
    const Case cases[] = {
        {"first, in turn", 4, {sparse}, 1},
        {"6th, no pool", 1, sixth, 1},
        {"6th, the pool started at it", 4, sixth, 1},
        {"6th, a second listing after the pool started", 4, sixth, 2},
    };
    std::int64_t first_served = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        count::FileCounter files;
        ReadAhead ahead(files, c.workers);
        std::int64_t served = 0;
        for (int listing = 0; listing < c.listings; ++listing) {
            const std::int64_t before = fake_files::served_bytes.load();
            const auto got = run(ahead, c.listing);
            served = fake_files::served_bytes.load() - before;
            ASSERT_EQ(got.size(), c.listing.size());
            EXPECT_EQ(got.back().second, expected);
        }
        EXPECT_LT(served, 16 << 20) << "the holes were read";
        if (c.workers > 1) {
            EXPECT_EQ(ahead.started(), c.listing.size() > 1) << "no worker read it";
        }
        if (c.listing.size() == 1) {
            first_served = served;
        } else {
            EXPECT_EQ(served - 5 * 100 - (0 + 1 + 2 + 3 + 4), first_served) << "another plan";
        }
    }
    fake_files::local_file_system = false;
}

}  // namespace

namespace {

// A file gets the same plan wherever it is listed: counted first (in turn), as the 6th wanted
// entry (the pool starts at it), or in a second listing after the pool started, it reads the
// same bytes in reads of the same size. (A big file is shared by the workers and read whole in
// turn: the same bytes, in reads of the same size.)
TEST_F(FakeFiles, AFileGetsTheSamePlanWhereverItIsListed) {
    fake_files::local_file_system = true;
    const std::vector<std::string> kinds = {"lines-" + std::to_string(1 << 20),
                                            "lines-" + std::to_string(3 << 20),
                                            "lines-" + std::to_string(20 << 20),
                                            "unseekable-" + std::to_string(20 << 20),
                                            "zeros-" + std::to_string(20 << 20),
                                            "sparse-" + std::to_string(20 << 20),
                                            "holey-" + std::to_string(std::int64_t{1} << 34)};
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        std::vector<std::string> sixth;
        for (int k = 0; k < 5; ++k) sixth.push_back("lines-" + std::to_string(10 + k));
        sixth.push_back(kind);
        count::FileCounter files;
        ReadAhead ahead(files, 4);
        struct Seen {
            std::int64_t served;
            std::size_t largest;
        };
        auto measure = [&](const std::vector<std::string>& listing) {
            const std::int64_t before = fake_files::served_bytes.load();
            fake_files::largest_read = 0;
            const auto got = run(ahead, listing);
            EXPECT_EQ(got.size(), listing.size());
            // The small files before it: 10 to 14 bytes, read in one read each.
            const std::int64_t small = listing.size() > 1 ? 5 * 10 + 10 : 0;
            return Seen{fake_files::served_bytes.load() - before - small,
                        fake_files::largest_read.load()};
        };
        const Seen first = measure({kind});
        for (const char* where : {"6th, the pool started at it", "6th, a second listing"}) {
            const Seen later = measure(sixth);
            EXPECT_EQ(later.served, first.served) << where;
            EXPECT_EQ(later.largest, first.largest) << where;
        }
    }
    fake_files::local_file_system = false;
}

}  // namespace
