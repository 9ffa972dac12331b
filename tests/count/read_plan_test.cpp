// The read plan as a table: the facts of a file's open, who reads it, and every choice made.
#include "count/read_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "count/read_policy.h"

namespace count {

std::ostream& operator<<(std::ostream& out, const ReadPlan& p) {
    return out << "{share " << p.share << ", mapped " << p.mapping << ", read " << p.read_size
               << ", how " << static_cast<int>(p.how) << ", holes " << p.skip_holes << ", spare "
               << p.spare_cache << ", advice " << static_cast<int>(p.advice) << "}";
}

}  // namespace count

namespace {

using count::Advice;
using count::FileFacts;
using count::Reader;
using count::Reading;
using count::ReadPlan;

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t GiB = MiB << 10;
constexpr std::size_t whole = count::read_buffer;
// The mapped window with no memory limit, or a limit of 1 GiB: 64 MiB, 4 MiB in a 32-bit process.
constexpr std::int64_t window = std::min<std::int64_t>(64 * MiB, count::mapping_most);

// Linux on a local disk, no memory limit known.
FileFacts linux_local(std::int64_t size) {
    return {.size = size,
            .allocated = size,
            .seekable = true,
            .local = true,
            .memory = -1,
            .maps = true,
            .ctrl_z_ends_text = false};
}

struct Row {
    const char* what;
    FileFacts facts;
    Reader reader;
    ReadPlan plan;
};

FileFacts with(FileFacts f, void (*change)(FileFacts&)) {
    change(f);
    return f;
}

TEST(ReadPlan, EachCaseAsItsRowSays) {
    const FileFacts small = linux_local(MiB);
    const FileFacts big = linux_local(GiB);
    // 16 GiB holding 8 KiB: the file system holds far less than split_size.
    const FileFacts sparse = with(linux_local(16 * GiB), [](FileFacts& f) { f.allocated = 8192; });
    const FileFacts slow = with(linux_local(20 * MiB), [](FileFacts& f) { f.local = false; });
    const FileFacts slow_sparse =
        with(linux_local(16 * GiB), [](FileFacts& f) { f.local = false, f.allocated = 8192; });
    const FileFacts larger = with(linux_local(2 * GiB), [](FileFacts& f) { f.memory = GiB; });
    const FileFacts unseekable = with(linux_local(GiB), [](FileFacts& f) { f.seekable = false; });
    const FileFacts little =
        with(linux_local(200 * MiB), [](FileFacts& f) { f.memory = 16 * MiB; });
    const FileFacts windows = with(linux_local(GiB), [](FileFacts& f) {
        f.maps = false;
        f.ctrl_z_ends_text = true;
    });
    const FileFacts windows_sparse = with(windows, [](FileFacts& f) { f.allocated = 8192; });
    const Row rows[] = {
        // A small local file: whole, in sequence, in reads that stay in the first cache; only a
        // worker, which has other files to count meanwhile, asks first whether it is cached.
        {"small local, in turn",
         small,
         Reader::in_turn,
         {.read_size = count::local_read,
          .how = Reading::in_sequence,
          .advice = Advice::sequential}},
        {"small local, worker",
         small,
         Reader::worker,
         {.read_size = count::local_read,
          .how = Reading::in_sequence_if_cached,
          .advice = Advice::sequential}},
        {"small local, helping",
         small,
         Reader::helping,
         {.read_size = count::local_read,
          .how = Reading::in_sequence,
          .advice = Advice::sequential}},
        {"3 MiB local, worker",
         linux_local(3 * MiB),
         Reader::worker,
         {.read_size = whole, .how = Reading::in_sequence_if_cached, .advice = Advice::sequential}},
        // A big local file: shared by the workers; in turn, with no pool, mapped.
        {"big local, in turn",
         big,
         Reader::in_turn,
         {.mapping = window, .read_size = whole, .how = Reading::at_offsets}},
        {"big local, worker", big, Reader::worker, {.share = true, .read_size = whole}},
        {"big local, a window",
         big,
         Reader::window,
         {.read_size = whole, .how = Reading::at_offsets}},
        // A sparse file: never shared nor mapped, its holes skipped, the same on every path.
        {"sparse, in turn",
         sparse,
         Reader::in_turn,
         {.read_size = whole,
          .how = Reading::at_offsets,
          .skip_holes = true,
          .advice = Advice::sequential}},
        {"sparse, worker",
         sparse,
         Reader::worker,
         {.read_size = whole,
          .how = Reading::at_offsets,
          .skip_holes = true,
          .advice = Advice::sequential}},
        // A slow file system (FUSE): its answers of holes not trusted, never mapped; shared by the
        // workers so that its requests run side by side, read in sequence in turn.
        {"slow, in turn",
         slow,
         Reader::in_turn,
         {.read_size = whole, .how = Reading::in_sequence, .advice = Advice::sequential}},
        {"slow, worker", slow, Reader::worker, {.share = true, .read_size = whole}},
        {"slow sparse, in turn",
         slow_sparse,
         Reader::in_turn,
         {.read_size = whole, .how = Reading::in_sequence, .advice = Advice::sequential}},
        {"slow sparse, worker",
         slow_sparse,
         Reader::worker,
         {.read_size = whole, .how = Reading::in_sequence, .advice = Advice::sequential}},
        // Larger than memory: spared on every path.
        {"larger than memory, in turn",
         larger,
         Reader::in_turn,
         {.mapping = window, .read_size = whole, .how = Reading::at_offsets, .spare_cache = true}},
        {"larger than memory, worker",
         larger,
         Reader::worker,
         {.share = true, .read_size = whole, .spare_cache = true}},
        // A file that cannot seek: in sequence, whole, on every path.
        {"cannot seek, in turn",
         unseekable,
         Reader::in_turn,
         {.read_size = whole, .how = Reading::in_sequence, .advice = Advice::sequential}},
        {"cannot seek, worker",
         unseekable,
         Reader::worker,
         {.read_size = whole, .how = Reading::in_sequence_if_cached, .advice = Advice::sequential}},
        // Little memory: no window mapped, no longer read-ahead; shared, no read-ahead at all.
        {"little memory, in turn",
         little,
         Reader::in_turn,
         {.read_size = whole, .how = Reading::in_sequence, .spare_cache = true}},
        {"little memory, worker",
         little,
         Reader::worker,
         {.share = true, .read_size = whole, .spare_cache = true, .advice = Advice::no_read_ahead}},
        {"little memory, a window",
         little,
         Reader::window,
         {.read_size = whole,
          .how = Reading::at_offsets,
          .spare_cache = true,
          .advice = Advice::no_read_ahead}},
        // Windows: nothing mapped (the text ends at 0x1A), read in sequence in turn.
        {"Windows, in turn",
         windows,
         Reader::in_turn,
         {.read_size = whole, .how = Reading::in_sequence, .advice = Advice::sequential}},
        {"Windows, worker", windows, Reader::worker, {.share = true, .read_size = whole}},
        {"Windows sparse, worker",
         windows_sparse,
         Reader::worker,
         {.read_size = whole,
          .how = Reading::at_offsets,
          .skip_holes = true,
          .advice = Advice::sequential}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(count::plan(row.facts, row.reader), row.plan) << row.what;
    }
}

// The same facts give the same plan to a worker and to the caller helping but for the first read
// only if cached, and a dense file is never asked for holes, wherever it is.
TEST(ReadPlan, OnlyASparseFileOfALocalFileSystemIsAskedForHoles) {
    for (std::int64_t size : {MiB, 20 * MiB, GiB, 16 * GiB}) {
        for (bool local : {false, true}) {
            for (std::int64_t allocated :
                 {std::int64_t{-1}, size, size + 4096, size / 2, std::int64_t{0}}) {
                FileFacts f = linux_local(size);
                f.local = local;
                f.allocated = allocated;
                const bool sparse = allocated >= 0 && allocated < size;
                for (Reader r :
                     {Reader::in_turn, Reader::worker, Reader::helping, Reader::window}) {
                    EXPECT_EQ(count::plan(f, r).skip_holes,
                              local && sparse && (size >= count::small_file))
                        << size << " " << local << " " << allocated;
                }
                ReadPlan worker = count::plan(f, Reader::worker);
                ReadPlan helping = count::plan(f, Reader::helping);
                if (worker.how == Reading::in_sequence_if_cached) {
                    worker.how = Reading::in_sequence;
                }
                EXPECT_EQ(worker, helping) << size;
            }
        }
    }
}

}  // namespace
