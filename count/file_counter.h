// Counting the lines of one regular file in its turn: the read loop, and mapped windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "count/cache_sparing.h"
#include "count/map_or_read.h"
#include "count/progress.h"
#include "count/span_count.h"
#include "platform/file_input.h"

namespace count {

// What counting one file gave.
struct FileCount {
    enum class Kind {
        counted,      // `lines` holds its newlines plus one
        not_counted,  // not a regular file, or it does not open: passed over without a word
        failed,       // a read error, or no descriptors or memory to open it: `error`
    };
    Kind kind = Kind::not_counted;
    std::int64_t lines = 0;
    int error = 0;  // the system's error code (errors.h)

    static FileCount of(std::int64_t lines) { return {Kind::counted, lines, 0}; }
    static FileCount failure(int error) { return {Kind::failed, 0, error}; }
    // What counting a whole file as `span` gave: nothing, when it was given up at a stop.
    static FileCount of_whole(const SpanCount& span) {
        if (span.stopped) return {};
        return span.error != 0 ? failure(span.error) : of(span.newlines + 1);
    }
    bool operator==(const FileCount&) const = default;
};

// Counts files one at a time, with one read buffer kept for the whole run.
class FileCounter {
  public:
    // As large as `cat`'s reads (128 KiB here), and the workers'. Each page of it is a fault when
    // first touched: with 256 KiB, one file of 1 MiB took 1.00-1.06 x `wc -l` against 0.95-0.98 x
    // (2026-12-26, interleaved, warm), and a 1 GiB file just written 0.68 x against 0.70 x on
    // one CPU.
    using Buffer = PageBuffer<128 * 1024>;
    static constexpr std::size_t buffer_size = Buffer::size;
    // Files of at least this size are counted through mapped windows where the platform maps.
    static constexpr std::int64_t map_threshold = small_file;
    // Windows of 64 MiB, fewer calls to map, fill and unmap them; a 32-bit process, short of
    // address space, keeps to 4 MiB. Smaller where the process may use less memory
    // (window_for_memory): a window's pages are part of the memory it uses while it is counted.
    static constexpr std::size_t mapped_window = sizeof(void*) >= 8 ? 64 << 20 : 4 << 20;

    // Mapped windows of at most `window` bytes, a multiple of the page size (tests map smaller
    // ones).
    explicit FileCounter(std::size_t window = mapped_window);

    // The lines of the regular file at `path`, read to its end: counted, not counted (it does not
    // open as a regular file), or failed (a read error, or out of descriptors or memory).
    FileCount count_file(const platform::path_char* path);
    // Counts `opened`, a regular file just opened, as count_file would, and closes it.
    FileCount count_opened(const platform::opened_file& opened);

    // Counts the file `opened`, open at its start, to its present end; windows are mapped only
    // where `seekable` (a file that cannot seek is read, never mapped). Leaves the file open. The
    // count has `error` set when a read error ended it early.
    SpanCount count_open(const platform::opened_file& opened, bool seekable);

    // From now on count_open tells `progress` (not owned; null: nobody) after every block and
    // window how far it has got. Whoever names the file calls its begin and end.
    void set_progress(Progress* progress) { progress_ = progress; }
    Progress* progress() const { return progress_; }

  private:
    std::unique_ptr<Buffer> buffer_;
    CacheSparing spared_;  // the file being counted, kept for the run: a few KiB
    std::int64_t window_;
    Progress* progress_ = nullptr;
};

}  // namespace count
