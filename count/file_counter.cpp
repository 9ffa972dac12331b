// Counting the lines of one regular file in its turn: the read loop, and mapped windows.
#include "count/file_counter.h"

#include <algorithm>

#include "count/map_or_read.h"
#include "count/newline_count.h"
#include "platform/mapped_count.h"

namespace count {

namespace {

// Tells the progress watcher how far the count of a file of `size` bytes has got.
class ProgressSink final : public BlockSink {
  public:
    ProgressSink(Progress* progress, std::int64_t size) : progress_(progress), size_(size) {}
    void counted(std::int64_t end, std::int64_t) override {
        if (progress_ != nullptr) progress_->advance(end, size_);
    }

  private:
    Progress* progress_;
    std::int64_t size_;
};

// Holes are skipped in steps of 64 KiB, so that a window starts on a page of every platform.
constexpr std::int64_t hole_step = 64 << 10;

}  // namespace

FileCounter::FileCounter(std::size_t window)
    : buffer_(new Buffer), window_(static_cast<std::int64_t>(window)) {}

SpanCount FileCounter::count_open(const platform::opened_file& opened, bool seekable) {
    const platform::file_id file = opened.file;
    const std::int64_t size = opened.size;
    ProgressSink sink(progress_, size);
    const Reading how = seekable ? Reading::at_offsets : Reading::in_sequence;
    const bool may_map =
        seekable && platform::maps_files && !platform::ctrl_z_ends_text && size >= map_threshold;
    const std::int64_t memory =
        seekable && size >= map_threshold ? platform::memory_for_mapping() : -1;
    // A file larger than the memory at hand is counted in windows, each dropped from the cache
    // (but for the pages cached before) once the next is counted, whose first fault reads in
    // around it: the cache holds about two windows of it. Read windows are then no larger than a
    // drop step, as for a memory too small to map in.
    CacheSparing& spared = spared_;
    spared.begin(file, size, memory);
    const std::int64_t mapped = may_map ? window_for_memory(memory, window_) : 0;
    const std::int64_t window =
        mapped > 0 ? mapped
                   : (spared.sparing() ? std::min(window_, CacheSparing::drop_step) : window_);
    MapOrRead way(mapped > 0, window);
    if (way.maps()) platform::advise_sequential(file);  // the pages' read-in is read-ahead too
    SpanCount total;
    std::int64_t at = 0;
    std::int64_t data_end = 0;  // where the data known to be there ends
    while (!total.over()) {
        if (way.maps() && at < size) {
            // No window is mapped over a hole the file system reports: it reads as zeros. Asked
            // once for each stretch of data (a dense file: once).
            const std::int64_t data =
                at < data_end ? at
                              : platform::data_from(file, at, size, data_end) & ~(hole_step - 1);
            if (data > at) {
                total.append({0, data - at});
                sink.counted(data, data - at);
                at = data;
                continue;
            }
            // Windows start at multiples of the window size, where large folios start.
            const std::int64_t length = std::min(size - at, window - at % window);
            std::size_t n = 0;
            long faults = 0;
            switch (platform::count_mapped(file, at, static_cast<std::size_t>(length), kernel(), n,
                                           faults)) {
                case platform::mapped::counted:
                    total.append({static_cast<std::int64_t>(n), length});
                    spared.drop_before(at);
                    at += length;
                    sink.counted(at, length);
                    way.mapped(faults);
                    break;
                case platform::mapped::unreadable:
                    way.unreadable();
                    break;
                case platform::mapped::unavailable:
                case platform::mapped::faulted:
                    way.unavailable();
                    break;
            }
            continue;
        }
        // A window read, or the rest of the file, to its present end, which may lie past the
        // size it had at the open, once nothing more of it is to be mapped.
        const bool rest =
            (!way.may_map_again() && !spared.sparing()) || size - at <= window - at % window;
        const std::int64_t length = rest ? to_the_end : window - at % window;
        const SpanCount span = count_span(file, how, at, length,
                                          read_through(buffer_->span(), opened), {}, &sink, size);
        total.append(span);
        spared.drop_before(at);
        at += span.bytes;
        way.read();
        if (rest) break;
    }
    spared.drop_before(to_the_end);
    return total;
}

FileCount FileCounter::count_file(const platform::path_char* path) {
    platform::opened_file opened;
    int error = 0;
    switch (platform::open_regular_file(path, opened, error)) {
        case platform::open_status::not_a_file:
            return {};
        case platform::open_status::failed:
            return FileCount::failure(error);
        case platform::open_status::opened:
            break;
    }
    return count_opened(opened);
}

FileCount FileCounter::count_opened(const platform::opened_file& opened) {
    // Only a file big enough to be mapped asks whether it can seek: the read loop reads the rest
    // in sequence.
    const bool seekable = opened.size >= map_threshold && platform::can_seek(opened.file);
    FileCount count = FileCount::of_whole(count_open(opened, seekable));
    platform::close_file(opened.file);
    return count;
}

}  // namespace count
