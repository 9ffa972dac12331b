// Counting the lines of one regular file: the read loop, and mapped windows for big files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "count/progress.h"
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
    bool operator==(const FileCount&) const = default;
};

// Counts files with one read buffer kept for the whole run.
class FileCounter {
  public:
    static constexpr std::size_t buffer_size = 256 * 1024;
    // Files of at least this size are counted through mapped windows where the platform maps.
    static constexpr std::int64_t map_threshold = 1 << 20;
    static constexpr std::size_t window_size = 4 << 20;

    FileCounter();

    // The lines of the regular file at `path`, read to its end: counted, not counted (it does not
    // open as a regular file), or failed (a read error, or out of descriptors or memory).
    FileCount count_file(const platform::path_char* path);

    // Newlines in the text of `file` from `offset` to its end. `size` is its size at the open and
    // the read position still at the start of the file; windows are mapped only from page-aligned
    // offsets, the rest is read. Leaves the file open. `error` gets 0, or the error code of the
    // read error that ended the count early (the count is then of no use).
    std::int64_t count_rest(platform::file_id file, std::int64_t size, std::int64_t offset,
                            int& error);

    // Newlines in the first `size` bytes of `data` up to the end of the text (0x1A ends it where
    // the platform says so); `ended` is set when the text ended inside them.
    static std::int64_t count_block(const char* data, std::size_t size, bool& ended);

    // From now on count_rest tells `progress` (not owned; null: nobody) after every block and
    // window how far it has got. Whoever names the file calls its begin and end.
    void set_progress(Progress* progress) { progress_ = progress; }
    Progress* progress() const { return progress_; }

  private:
    // A window of more faults than this sits in small pages; after two such windows in a row,
    // this many windows are read before mapping is tried again.
    static constexpr long costly_faults = 24;
    static constexpr int retry_windows = 16;

    // Reads and counts up to `limit` bytes from offset `at` into `total`; `at_end` is set at the
    // end of the file, of its text, or at a read error, whose code goes to `error`. Returns the
    // bytes read.
    std::int64_t read_span(platform::file_id file, std::int64_t at, std::int64_t size,
                           std::int64_t limit, std::int64_t& total, bool& at_end, int& error);

    // Page-aligned: the kernel copies into it faster.
    struct alignas(4096) Block {
        char bytes[buffer_size];
    };
    std::unique_ptr<Block> buffer_;
    Progress* progress_ = nullptr;
};

}  // namespace count
