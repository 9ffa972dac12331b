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

}  // namespace

FileCounter::FileCounter(std::size_t window)
    : buffer_(new Buffer), window_(static_cast<std::int64_t>(window)) {}

SpanCount FileCounter::count_open(platform::file_id file, std::int64_t size, bool seekable) {
    ProgressSink sink(progress_, size);
    const Reading how = seekable ? Reading::at_offsets : Reading::in_sequence;
    const std::int64_t window = window_;
    MapOrRead way(
        seekable && platform::maps_files && !platform::ctrl_z_ends_text && size >= map_threshold,
        window);
    SpanCount total;
    std::int64_t at = 0;
    while (at < size && !total.over()) {
        // Windows start at multiples of the window size, where large folios start.
        const std::int64_t length = std::min(size - at, window - at % window);
        if (way.maps()) {
            std::size_t n = 0;
            long faults = 0;
            switch (platform::count_mapped(file, at, static_cast<std::size_t>(length), kernel(), n,
                                           faults)) {
                case platform::mapped::counted:
                    total.append({static_cast<std::int64_t>(n), length});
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
        SpanCount span = count_span(file, how, at, length, buffer_->span(), {}, &sink);
        total.append(span);
        at += span.bytes;
        way.read();
    }
    // To the file's present end, which may lie past the size it had at the open.
    if (!total.over()) {
        total.append(count_span(file, how, at, to_the_end, buffer_->span(), {}, &sink));
    }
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
    // Only a file big enough to be mapped asks whether it can seek: the read loop reads the rest
    // in sequence.
    const bool seekable = opened.size >= map_threshold && platform::can_seek(opened.file);
    FileCount count = FileCount::of_whole(count_open(opened.file, opened.size, seekable));
    platform::close_file(opened.file);
    return count;
}

}  // namespace count
