// Counting the lines of one regular file in its turn: the read loop, and mapped windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

#include "count/progress.h"
#include "count/read_plan.h"
#include "count/read_policy.h"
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

// Counts the whole of `file`, of `size` bytes at its open, as `plan` (not shared) says: mapped
// windows or reads through `buffer`, from its start to its present end, the cache spared behind
// the count where the plan says, telling `sink` (null: nobody) of every block and mapping. Gives
// up at `stop`, before a block or a mapping. Leaves the file open. The one loop that counts a whole
// file, on every thread. The count has `error` set when a read error ended it early, `uncached`
// when a first read only if cached found nothing in memory.
SpanCount count_planned(platform::file_id file, const ReadPlan& plan, std::int64_t size,
                        std::span<char> buffer, const std::stop_token& stop = {},
                        BlockSink* sink = nullptr);

// Counts files one at a time, with one read buffer kept for the whole run.
class FileCounter {
  public:
    using Buffer = PageBuffer<read_buffer>;
    static constexpr std::size_t buffer_size = Buffer::size;
    // Files of at least this size are counted through mappings where the plan maps.
    static constexpr std::int64_t map_threshold = small_file;
    static constexpr std::size_t mapping = mapping_most;

    // Mappings of at most `mapping` bytes, a multiple of the page size (tests map smaller ones).
    explicit FileCounter(std::size_t mapping = FileCounter::mapping);

    // The lines of the regular file at `path`, read to its end: counted, not counted (it does not
    // open as a regular file), or failed (a read error, or out of descriptors or memory).
    FileCount count_file(const platform::path_char* path);
    // Counts `opened`, a regular file just opened and owned by `file`, in turn as count_file
    // would, and closes it.
    FileCount count_opened(const platform::opened_file& opened, platform::owned_file file);

    // Counts the file `opened`, open at its start, to its present end, in turn, as its plan says
    // for the facts of its open, but whether it can seek, `seekable`. Leaves the file open.
    SpanCount count_open(const platform::opened_file& opened, bool seekable);

    // From now on count_open tells `progress` (not owned; null: nobody) after every block and
    // mapping how far it has got. Whoever names the file calls its begin and end.
    void set_progress(Progress* progress) { progress_ = progress; }
    Progress* progress() const { return progress_; }

  private:
    SpanCount count_by(const platform::opened_file& opened, const FileFacts& facts);

    std::unique_ptr<Buffer> buffer_;
    std::int64_t mapping_;
    Progress* progress_ = nullptr;
};

}  // namespace count
