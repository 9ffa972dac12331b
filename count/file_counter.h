// Counting the lines of one regular file: the read loop, and mapped windows for big files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "file_input.h"
#include "progress.h"

namespace count {

// Counts files with one read buffer kept for the whole run.
class FileCounter {
  public:
    static constexpr std::size_t buffer_size = 256 * 1024;
    // Files of at least this size are counted through mapped windows where the platform maps.
    static constexpr std::int64_t map_threshold = 1 << 20;
    static constexpr std::size_t window_size = 4 << 20;

    FileCounter();

    // Newlines plus one of the regular file at `path`, read to its end; nullopt when it does not
    // open as a regular file. A read error ends the count at what was read before it.
    std::optional<std::int64_t> count_file(const platform::path_char* path);

    // Newlines in the text of `file` from `offset` to its end. `size` is its size at the open and
    // the read position still at the start of the file; windows are mapped only from page-aligned
    // offsets, the rest is read. Leaves the file open.
    std::int64_t count_rest(platform::file_id file, std::int64_t size, std::int64_t offset);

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
    // end of the file, of its text, or at a read error. Returns the bytes read.
    std::int64_t read_span(platform::file_id file, std::int64_t at, std::int64_t size,
                           std::int64_t limit, std::int64_t& total, bool& at_end);

    // Page-aligned: the kernel copies into it faster.
    struct alignas(4096) Block {
        char bytes[buffer_size];
    };
    std::unique_ptr<Block> buffer_;
    Progress* progress_ = nullptr;
};

}  // namespace count
