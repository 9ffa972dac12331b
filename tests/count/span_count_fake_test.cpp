// The read loop over a fake file layer (fake_file_input.h): what a read only if cached may leave
// out, the code a read error ends with, how many reads a file takes, and holes passed over; in
// turn and through the workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/span_count.h"
#include "platform/file_input.h"
#include "tests/count/fake_file_input.h"
#include "tests/support/file_count_print.h"

namespace {

using count::FileCount;
using count::Reading;
using count::SpanCount;

// A fake file open for a test, closed at its end.
class Opened {
  public:
    explicit Opened(const std::string& name) {
        platform::native_path path;
        int error = 0;
        ok_ = platform::native_from_narrow("d/" + name, path) &&
              platform::open_regular_file(path.c_str(), file_, error) ==
                  platform::open_status::opened;
    }
    ~Opened() {
        if (ok_) platform::close_file(file_.file);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    bool ok() const { return ok_; }
    platform::file_id file() const { return file_.file; }
    std::int64_t size() const { return file_.size; }

  private:
    platform::opened_file file_;
    bool ok_ = false;
};

// A plan that reads `how`, through the whole buffer, asking for holes where at offsets.
count::ReadPlan reading(Reading how) {
    return {.how = how, .skip_holes = how == Reading::at_offsets};
}

// What count_span gives for the whole of `name`, read `how`, with the size at its open.
SpanCount count_whole(const std::string& name, Reading how, std::int64_t* reads = nullptr) {
    Opened opened(name);
    EXPECT_TRUE(opened.ok()) << name;
    if (!opened.ok()) return {};
    count::PageBuffer<128 * 1024> buffer;
    const int before = fake_files::reads.load();
    SpanCount span = count_span(opened.file(), reading(how), 0, count::to_the_end, buffer.span(),
                                {}, nullptr, opened.size());
    if (reads != nullptr) *reads = fake_files::reads.load() - before;
    return span;
}

// Everything `ahead` hands out for `names` (in directory d), in order.
std::vector<std::pair<std::string, FileCount>> run(count::ReadAhead& ahead,
                                                   const std::vector<std::string>& names) {
    std::size_t at = 0;
    ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
        if (at == names.size()) return false;
        path = "d/" + names[at++];
        wanted = platform::native_from_narrow(path, open_path);
        return true;
    });
    std::vector<std::pair<std::string, FileCount>> out;
    std::string path;
    FileCount count;
    while (ahead.next(path, count)) out.emplace_back(path, count);
    ahead.finish();
    return out;
}

// Counts each of `names` in turn and through four workers: the same counts, `expected` each.
void expect_every_path_counts(const std::vector<std::string>& names, const FileCount& expected) {
    count::FileCounter files;
    for (const std::string& name : names) {
        platform::native_path path;
        ASSERT_TRUE(platform::native_from_narrow("d/" + name, path));
        EXPECT_EQ(files.count_file(path.c_str()), expected) << name << ", in turn";
    }
    count::ReadAhead ahead(files, 4);
    const auto got = run(ahead, names);
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(got[i].second, expected) << names[i] << ", through the workers";
    }
    EXPECT_EQ(fake_files::open_now(), 0u) << "a file left open";
}

// A 7 MiB file with only its first page cached: the first read finds that page, and the rest is
// read as it comes. Asked again only if cached, the second read would find nothing, and the file,
// set aside to be counted later from where its reads had got to, would lose its first page.
TEST(ReadLoop, OnlyTheFirstReadAsksWhatIsCached) {
    const std::int64_t size = 7 << 20;
    const std::string name = "head-cached-" + std::to_string(size);
    const SpanCount span = count_whole(name, Reading::in_sequence_if_cached);
    EXPECT_FALSE(span.uncached) << "set aside after its first page";
    EXPECT_EQ(span.bytes, size);
    EXPECT_EQ(span.newlines, size) << "the first page's lines lost";
    EXPECT_TRUE(span.ended);
    // Nothing cached: nothing read, to be counted whole later.
    const SpanCount none = count_whole("uncached-100", Reading::in_sequence_if_cached);
    EXPECT_TRUE(none.uncached);
    EXPECT_EQ(none.bytes, 0);
    // Through the workers, which set uncached files aside, and in turn.
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back(name);
    expect_every_path_counts(names, FileCount::of(size + 1));
}

// A read error ends the count with its own code, whichever way the file is read and however far
// the count had got: EIO is not every read error.
TEST(ReadLoop, AReadErrorEndsTheSpanWithItsOwnCode) {
    struct Case {
        const char* kind;
        int code;
    };
    const Case cases[] = {{"fails-after-", fake_files::read_fault},
                          {"invalid-after-", fake_files::invalid_read}};
    const Reading ways[] = {Reading::at_offsets, Reading::in_sequence,
                            Reading::in_sequence_if_cached};
    for (const Case& c : cases) {
        for (std::int64_t readable : {0, 100, 300000}) {
            const std::string name = c.kind + std::to_string(readable);
            for (Reading how : ways) {
                SCOPED_TRACE(name + ", read " + std::to_string(static_cast<int>(how)));
                const SpanCount span = count_whole(name, how);
                EXPECT_EQ(span.error, c.code);
                EXPECT_EQ(span.bytes, readable);
                EXPECT_EQ(span.newlines, readable);
            }
        }
        expect_every_path_counts({c.kind + std::string("0"), c.kind + std::string("300000")},
                                 FileCount::failure(c.code));
    }
}

// A file smaller than the buffer is read in one read: the size at its open says it has ended.
// A file that grew after its open is read on to its end, as is one that fills the buffer.
TEST(ReadLoop, NoLastReadOfNothingAfterAShortReadAtTheSizeAtTheOpen) {
    struct Case {
        const char* what;
        std::int64_t size;     // served
        std::int64_t at_open;  // told
        std::int64_t reads;    // at most
    };
    const Case cases[] = {
        {"smaller than the buffer", 1000, 1000, 1},
        {"empty", 0, 0, 1},
        {"grown after its open", 1000, 600, 2},
        {"size unknown", 1000, count::size_unknown, 2},
        {"as big as the buffer", 128 * 1024, 128 * 1024, 2},
        {"three buffers and a bit", 3 * 128 * 1024 + 5, 3 * 128 * 1024 + 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Reading how : {Reading::at_offsets, Reading::in_sequence}) {
            Opened opened("lines-" + std::to_string(c.size));
            ASSERT_TRUE(opened.ok());
            count::PageBuffer<128 * 1024> buffer;
            const int before = fake_files::reads.load();
            const SpanCount span = count_span(opened.file(), reading(how), 0, count::to_the_end,
                                              buffer.span(), {}, nullptr, c.at_open);
            EXPECT_EQ(fake_files::reads.load() - before, c.reads);
            EXPECT_EQ(span.newlines, c.size) << "not read to its end";
            EXPECT_TRUE(span.ended);
        }
    }
}

// A file takes no more reads than cat gives it (128 KiB pieces, and one that finds the end), in
// turn and through the workers, and is announced as read from start to end, so that the system
// reads ahead as for cat: where each request is slow (FUSE, NFS), the requests are as few as
// cat's. Not a file of one block; nor a big one where the memory the process may use has no room
// for the longer read-ahead (a small memory cgroup), nor one shared among the workers, read in
// windows at offsets: there, with so little memory, it is told no read-ahead at all.
TEST(ReadLoop, AFileTakesNoMoreReadsThanCatsAndIsReadAheadAsForCat) {
    struct Case {
        const char* what;
        std::int64_t size;
        std::int64_t memory;  // -1: no limit known
        bool advised;
    };
    const std::int64_t big = count::small_file + (1 << 20);
    for (const Case& c :
         {Case{"one block", 1000, -1, false}, Case{"3 MiB", 3 << 20, -1, true},
          Case{"3 MiB in 16 MiB", 3 << 20, 16 << 20, true}, Case{"big", big, -1, true},
          Case{"big in 16 MiB", big, 16 << 20, false}}) {
        SCOPED_TRACE(c.what);
        fake_files::memory = c.memory;
        const std::int64_t cats_reads = c.size / (128 * 1024) + 1;
        const std::string name = "lines-" + std::to_string(c.size);
        int reads = fake_files::reads.load();
        int advised = fake_files::advised.load();
        count::FileCounter files;
        platform::native_path path;
        ASSERT_TRUE(platform::native_from_narrow("d/" + name, path));
        EXPECT_EQ(files.count_file(path.c_str()), FileCount::of(c.size + 1));
        EXPECT_LE(fake_files::reads.load() - reads, cats_reads) << "in turn";
        EXPECT_EQ(fake_files::advised.load() > advised, c.advised) << "in turn";
        for (unsigned workers : {1u, 4u}) {
            count::ReadAhead ahead(files, workers);
            reads = fake_files::reads.load();
            advised = fake_files::advised.load();
            const int unadvised = fake_files::unadvised.load();
            const auto got = run(ahead, {name});
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].second, FileCount::of(c.size + 1));
            EXPECT_LE(fake_files::reads.load() - reads, cats_reads) << workers << " workers";
            const bool shared = workers > 1 && c.size >= count::small_file;
            EXPECT_EQ(fake_files::advised.load() > advised, c.advised && !shared)
                << workers << " workers";
            EXPECT_EQ(fake_files::unadvised.load() > unadvised, shared && c.memory >= 0)
                << workers << " workers, no read-ahead";
        }
    }
    fake_files::memory = -1;
}

// A small file of a local file system of at most 1 MiB is read 16 KiB at a time, in turn and
// through the workers, and counts the same; a larger one, or a small file elsewhere, takes reads
// as large as cat's, and a big one is never read in the small reads, wherever it is.
TEST(ReadLoop, ASmallFileOfALocalFileSystemIsReadInReadsThatStayInTheFirstCache) {
    struct Case {
        const char* what;
        bool local;
        std::int64_t size;
        std::size_t read;  // the largest read
    };
    const std::int64_t big = count::small_file + (1 << 20);
    for (const Case& c :
         {Case{"local, 1 MiB", true, 1 << 20, count::local_read},
          Case{"local, 3 MiB", true, 3 << 20, 128 * 1024}, Case{"local, big", true, big, 0},
          Case{"elsewhere, 1 MiB", false, 1 << 20, 128 * 1024},
          Case{"elsewhere, 3 MiB", false, 3 << 20, 128 * 1024}}) {
        SCOPED_TRACE(c.what);
        fake_files::local_file_system = c.local;
        const std::string name = "lines-" + std::to_string(c.size);
        auto expect_reads = [&c](const char* how) {
            const std::size_t largest = fake_files::largest_read.exchange(0);
            if (c.size >= count::small_file) {
                EXPECT_NE(largest, count::local_read) << how;
            } else {
                EXPECT_EQ(largest, c.read) << how;
            }
        };
        count::FileCounter files;
        fake_files::largest_read = 0;
        platform::native_path path;
        ASSERT_TRUE(platform::native_from_narrow("d/" + name, path));
        EXPECT_EQ(files.count_file(path.c_str()), FileCount::of(c.size + 1));
        expect_reads("in turn");
        for (unsigned workers : {1u, 4u}) {
            count::ReadAhead ahead(files, workers);
            const auto got = run(ahead, {name});
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].second, FileCount::of(c.size + 1));
            expect_reads(workers == 1 ? "1 worker" : "4 workers");
        }
    }
    fake_files::local_file_system = false;
}

// A sparse file's holes, reported by a local file system, are passed over: the same count as
// reading them, with lines in its data parts and at its end, and most of it never read, in turn
// and through the workers. Where no holes are reported the same bytes are read whole; and where
// the file system is not local, its answers are not asked for: every byte is read.
TEST(ReadLoop, HolesReportedArePassedOverWithTheSameCount) {
    const std::int64_t size = (16 << 20) + 12345;
    const FileCount expected = FileCount::of(fake_files::sparse_lines(size) + 1);
    struct Case {
        const char* kind;
        bool local;
        bool skipped;
    };
    for (const Case& c : {Case{"sparse-", true, true}, Case{"zeros-", true, false},
                          Case{"sparse-", false, false}}) {
        SCOPED_TRACE(std::string(c.kind) + (c.local ? ", local" : ", elsewhere"));
        fake_files::local_file_system = c.local;
        const std::string name = c.kind + std::to_string(size);
        const std::int64_t before = fake_files::served_bytes.load();
        const SpanCount span = count_whole(name, Reading::at_offsets);
        EXPECT_EQ(span.newlines + 1, expected.lines);
        EXPECT_EQ(span.bytes, size);
        const std::int64_t served = fake_files::served_bytes.load() - before;
        if (std::string(c.kind) == "sparse-") {
            EXPECT_LT(served, size / 4) << "the holes were read";
        } else {
            EXPECT_EQ(served, size);
        }
        const std::int64_t all = fake_files::served_bytes.load();
        expect_every_path_counts({name, name, name}, expected);
        const std::int64_t read = fake_files::served_bytes.load() - all;
        if (c.skipped) {
            EXPECT_LT(read, 3 * size / 4) << "the holes were read";
        } else {
            EXPECT_GE(read, 3 * size) << "holes skipped on answers not trusted";
        }
    }
    fake_files::local_file_system = false;
}

}  // namespace
