// Workers with descriptor tables of their own: shared files read through duplicates taken across
// the tables are counted as before, every table is left with none of the listing's files, and a
// pool told to keep the common table (as where the system cannot give one) counts the same.
#include "platform/descriptor_tables.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "tests/count/held_schedule.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/descriptors.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

using count::FileCounter;
using count::ReadAhead;
using count::SharingPolicy;
using testing_support::Item;
using testing_support::TempDir;
using Point = count::ScheduleSeam::Point;

class TablesSeam : public testing_support::HeldSchedule {
  public:
    explicit TablesSeam(bool own) : own_(own) {}
    bool own_descriptor_tables() const override { return own_; }

  private:
    bool own_;
};

// How many of the process's threads hold a descriptor naming a file in `dir` other than
// `marker`, and how many threads hold none naming `marker`.
struct Holders {
    int holding_files = 0;
    int without_marker = 0;
};
Holders holders(const std::string& dir, const std::string& marker) {
    Holders h;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        bool files = false;
        bool marked = false;
        for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", error)) {
            std::error_code unreadable;
            const std::string target =
                std::filesystem::read_symlink(fd.path(), unreadable).string();
            if (target == marker) {
                marked = true;
            } else if (target.rfind(dir + "/", 0) == 0) {
                files = true;
            }
        }
        h.holding_files += files;
        h.without_marker += !marked;
    }
    return h;
}

struct Case {
    const char* name;
    bool own_tables;
    bool big_first;  // the head is shared: the caller helps with windows another thread opened
};

class DescriptorTables : public ::testing::TestWithParam<Case> {};

TEST_P(DescriptorTables, SharedFilesCountRightAndNoTableKeepsAFileOfTheListing) {
    const Case c = GetParam();
    TempDir tmp;
    std::vector<Item> items;
    std::vector<std::int64_t> expected;
    auto big = [&](int k) {
        const std::size_t size =
            SharingPolicy::split_size + (k + 2) * SharingPolicy::window_bytes + 11;
        std::string text(size, 'x');
        for (std::size_t at = 0; at < size; at += 97 + k) text[at] = '\n';
        std::int64_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        items.push_back({tmp.file("big-" + std::to_string(k), text), true});
        expected.push_back(lines + (text.back() != '\n'));
    };
    if (c.big_first) big(0);
    for (int k = 0; k < 300; ++k) {
        items.push_back(
            {tmp.file("small-" + std::to_string(k), std::string(k % 7, '\n') + "z"), true});
        expected.push_back(k % 7 + 1);
        if (k % 100 == 50) big(k / 100 + 1);
    }
    TablesSeam seam(c.own_tables);
    FileCounter files;
    ReadAhead ahead(files, 4, &seam);
    if (ahead.workers() < 2) GTEST_SKIP() << "no worker thread could start here";
    auto got = testing_support::run(ahead, items);
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(got[i].first, items[i].path) << "out of the listing's order";
        EXPECT_EQ(got[i].second, count::FileCount::of(expected[i])) << items[i].path;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].path.find("big-") != std::string::npos) {
            EXPECT_TRUE(seam.seen(Point::shared, i)) << items[i].path << " was not shared";
        }
    }
    // The pool lives on after its listing: its workers' tables are still there to look at. The
    // listing has ended, so every file of it is closed in every table; a worker still starting
    // shows the shared table (the marker) until it has taken its own.
    if (c.own_tables && platform::own_tables_possible()) {
        ASSERT_TRUE(testing_support::wait_for_own_tables(ahead.workers()))
            << "the workers share the process's table";
    }
    const std::string marker = tmp.file("marker", "m");
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Holders h = holders(tmp.path(), marker);
    ::close(fd);
    EXPECT_EQ(h.holding_files, 0) << "a file of the listing is still open";
    if (c.own_tables && platform::own_tables_possible()) {
        EXPECT_GE(h.without_marker, 2) << "the workers share the process's table";
    } else {
        EXPECT_EQ(h.without_marker, 0) << "a worker took a table of its own";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorTables,
                         ::testing::Values(Case{"own_tables", true, false},
                                           Case{"own_tables_big_head", true, true},
                                           Case{"common_table", false, false},
                                           Case{"common_table_big_head", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A descriptor of a thread with a table of its own, lent to another thread: the same open file,
// its read position included; and a thread of the common table reaches its own handle itself.
TEST(DescriptorTablesLending, AnotherTablesFileIsReadThroughADuplicateOfTheSameOpenFile) {
    if (!platform::own_tables_possible()) GTEST_SKIP() << "no tables of a thread's own here";
    TempDir tmp;
    const std::string path = tmp.file("lent", "0123456789");
    platform::descriptor_table table = platform::common_table;
    int fd = -1;
    std::thread owner([&] {
        table = platform::take_own_table();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char skip[3];
        if (fd >= 0 && ::read(fd, skip, sizeof skip) != 3) fd = -1;
    });
    owner.join();  // its table goes with it: the duplicate is taken from a thread that is gone
    ASSERT_NE(table, platform::common_table);
    platform::file_id handle = -1;
    int error = 0;
    EXPECT_EQ(platform::borrow_handle(fd, table, handle, error), platform::open_status::failed)
        << "a duplicate from a table that has ended";

    std::string read_back;
    std::thread live([&] {
        table = platform::take_own_table();
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char skip[4];
        if (fd < 0 || ::read(fd, skip, sizeof skip) != 4) return;
        // While this thread lives, another reads on through a duplicate of its descriptor.
        std::thread reader([&] {
            platform::file_id copy = -1;
            int e = 0;
            if (platform::borrow_handle(fd, table, copy, e) != platform::open_status::opened)
                return;
            char rest[16];
            const ssize_t n = ::read(static_cast<int>(copy), rest, sizeof rest);
            if (n > 0) read_back.assign(rest, static_cast<std::size_t>(n));
            platform::return_handle(fd, table, copy);
        });
        reader.join();
        ::close(fd);
    });
    live.join();
    EXPECT_EQ(read_back, "456789") << "not the same open file";
    const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    EXPECT_EQ(platform::borrow_handle(own, platform::common_table, handle, error),
              platform::open_status::opened);
    EXPECT_EQ(handle, own) << "this thread's own handle, itself";
    platform::return_handle(own, platform::common_table, handle);
    EXPECT_EQ(::fcntl(own, F_GETFD), FD_CLOEXEC) << "its own handle stays open when given back";
    ::close(own);
}

}  // namespace
