// Sparing the page cache while a file larger than the memory at hand is counted: the pages read
// in for the count are dropped behind it, and those the cache held before stay.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/descriptor_tables.h"
#include "platform/file_input.h"

namespace count {

// One file's sparing: where its pages were cached when its count began, or before the count came
// near them (another reader's, ahead of this one), in runs of bytes, and how far the others have
// been dropped. A page that was cached then is never dropped: where more than max_runs runs were
// cached, the two closest together are merged, and the pages between them stay too. Made once
// for a file before anything of it is read; note_ahead and drop_before are then called by one
// thread at a time (a shared file's under the lock of the table of shared files).
class CacheSparing {
  public:
    static constexpr std::size_t max_runs = 256;
    // Pages are dropped in steps of this many bytes from the file's start, each step once: the
    // cache drops a large page (2 MiB here) only when a drop covers it whole.
    static constexpr std::int64_t drop_step = 8 << 20;
    // How far ahead of a read the cached pages are noted again: beyond what this count's own
    // read-ahead brings in (the device's, 8 MiB here, twice that advised in sequence, and as much
    // again in flight), so that only another reader's are kept.
    static constexpr std::int64_t notice_ahead = 64 << 20;

    // Spares the cache for `file`, of `size` bytes at its open, where `spare` (its plan says so:
    // larger than the memory the process may fill) and the system tells which pages are cached:
    // they are noted now. True then; false, and nothing is spared, otherwise.
    bool begin(platform::file_id file, std::int64_t size, bool spare);
    bool sparing() const { return sparing_; }

    // Nothing of the file before `before` is read any more (to_the_end: nothing at all): the pages
    // read in since begin are dropped, up to the last step before `before` (to_the_end: all of
    // them, wherever they are), through `via`, a handle of the file valid on the calling thread
    // (the one begin was given, by default). Nothing when the file is not spared.
    void drop_before(std::int64_t before) { drop_before(before, file_); }
    void drop_before(std::int64_t before, platform::file_id via);

    // Bytes [begin, end) are about to be read: the pages cached now of the same bytes
    // notice_ahead further on, which no read of this count has reached, are kept as those
    // cached at begin, asked through `via` as drop_before's. Nothing when the file is not spared.
    void note_ahead(std::int64_t begin, std::int64_t end) { note_ahead(begin, end, file_); }
    void note_ahead(std::int64_t begin, std::int64_t end, platform::file_id via);

    // The runs cached at begin: for tests.
    struct Run {
        std::int64_t begin;
        std::int64_t end;
    };
    std::size_t runs() const { return runs_count_; }
    Run run(std::size_t k) const { return runs_[k]; }

  private:
    // Notes the cached runs of [begin, end), asked through `via`, halving it where it is partly
    // cached; false where the system cannot tell.
    bool note(std::int64_t begin, std::int64_t end, platform::file_id via);
    void add_run(std::int64_t begin, std::int64_t end);
    // Drops the pages of [begin, end) outside the runs, through `via`.
    void drop(std::int64_t begin, std::int64_t end, platform::file_id via) const;

    platform::file_id file_{};
    std::int64_t size_ = 0;
    bool sparing_ = false;
    std::atomic<std::int64_t> dropped_to_{0};
    std::array<Run, max_runs + 1> runs_{};  // the first runs_count_ of them, in order; one more
                                            // while one is added
    std::size_t runs_count_ = 0;
};

// Files shared among the workers, spared by their first handle and the descriptor table it lives
// in, in a fixed table (nothing is allocated): one that finds it full is read as any other.
//
// Spares `file`, the first handle, in this thread's table `home`, of a file of `size` bytes at its
// open that is about to be shared, where `spare` (its plan's spare_cache) and the system tells
// which pages are cached; any sparing left under the same handle is forgotten either way.
void spare_shared(platform::descriptor_table home, platform::file_id file, std::int64_t size,
                  bool spare);
// Bytes [begin, end) of the shared file of first handle `file` in table `home` are about to be
// read: CacheSparing::note_ahead through `via`, this thread's handle of it, for a spared one.
void note_shared_ahead(platform::descriptor_table home, platform::file_id file,
                       platform::file_id via, std::int64_t begin, std::int64_t end);
// No thread reads the shared file of first handle `file` in table `home` before `before` any
// more: CacheSparing::drop_before through `via`, this thread's handle of it, for a spared one.
void drop_shared_before(platform::descriptor_table home, platform::file_id file,
                        platform::file_id via, std::int64_t before);
// Closes the shared `file`, a first handle of this thread's table `home`, after dropping what was
// read of it and not dropped yet, where it was spared.
void close_shared_file(platform::descriptor_table home, platform::file_id file);

}  // namespace count
