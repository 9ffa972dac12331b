// The workers over a fake file layer (fake_file_input.h): files that cannot seek, slow files that
// every worker must read at once, and the progress of the head while a worker or the caller reads
// it. The fake's gates hold reads until the test lets them through, so nothing here is timed.
#include <gtest/gtest.h>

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
#include "count/workers/sharing_policy.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/count/held_schedule.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::ReadAhead;
using Point = count::ScheduleSeam::Point;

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
        ReadAhead ahead(files, 4);
        const int before = fake_files::not_cached_reads.load();
        auto got = run(ahead, paths);
        ASSERT_EQ(got.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_EQ(got[i].first, paths[i]) << "out of the listing's order";
            EXPECT_EQ(got[i].second, FileCount::of(static_cast<std::int64_t>(i) + 1)) << paths[i];
        }
        EXPECT_EQ(fake_files::open_now(), 0u) << "a file left open";
        // Of 600 files, the workers set some aside (the caller, which takes only the head, reads
        // its own as they come).
        if (std::string(c.kind) == "uncached-" && c.all && ahead.workers() > 1) {
            EXPECT_GT(fake_files::not_cached_reads.load(), before) << "nothing was set aside";
        }
        // Stopped early, with files set aside: every one of them is closed.
        auto some = run(ahead, paths, {}, 7);
        EXPECT_EQ(some.size(), 7u);
        EXPECT_EQ(fake_files::open_now(), 0u) << "a file set aside was left open at the stop";
    }
}

}  // namespace
