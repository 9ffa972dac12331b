// Counting the lines of one regular file: the read loop, and mapped windows for big files.
#include "count/file_counter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "count/newline_count.h"
#include "platform/mapped_count.h"

namespace count {

FileCounter::FileCounter() : buffer_(new Block) {}

std::int64_t FileCounter::count_block(const char* data, std::size_t size, bool& ended) {
    const void* end_of_text = platform::ctrl_z_ends_text ? std::memchr(data, 0x1A, size) : nullptr;
    ended = end_of_text != nullptr;
    if (ended) size = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - data);
    return static_cast<std::int64_t>(newlines(data, size));
}

std::int64_t FileCounter::read_span(platform::file_id file, std::int64_t at, std::int64_t size,
                                    std::int64_t limit, std::int64_t& total, bool& at_end,
                                    int& error) {
    char* buffer = buffer_->bytes;
    std::int64_t done = 0;
    at_end = false;
    while (done < limit) {
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer_size), limit - done));
        std::ptrdiff_t got = platform::read_file(file, buffer, want);
        if (got <= 0) {
            if (got < 0) error = static_cast<int>(-got);
            at_end = true;
            break;
        }
        bool ended = false;
        total += count_block(buffer, static_cast<std::size_t>(got), ended);
        done += got;
        if (progress_ != nullptr) progress_->advance(at + done, size);
        if (ended) {
            at_end = true;
            break;
        }
    }
    return done;
}

std::int64_t FileCounter::count_rest(platform::file_id file, std::int64_t size, std::int64_t offset,
                                     int& error) {
    error = 0;
    std::int64_t total = 0;
    std::int64_t at = offset;
    const auto window = static_cast<std::int64_t>(window_size);
    bool mapping =
        platform::maps_files && !platform::ctrl_z_ends_text && size - offset >= map_threshold;
    // Mapping beats copying only where the page cache holds the file in large folios (a file
    // read in from disk), which map in a few faults; a file just written sits in small pages that
    // cost a fault every 64 KiB, and copying is faster. Two windows in a row that took many faults
    // send the next windows through the read loop, and a mapped window tries again now and then.
    int costly = 0;
    int until_retry = 0;
    bool positioned = at == 0;
    while (at < size) {
        // Windows start at multiples of the window size, where large folios start.
        std::int64_t length = std::min(size - at, window - at % window);
        if (mapping) {
            std::size_t n = 0;
            long faults = 0;
            platform::mapped result = platform::count_mapped(
                file, at, static_cast<std::size_t>(length), kernel(), n, faults);
            if (result == platform::mapped::unreadable) {
                // Pages that do not read in: the read loop finds the error, or the new end.
                mapping = false;
                until_retry = retry_windows;
                continue;
            }
            // Unavailable or cut short under the mapping: the read loop takes over from here.
            if (result != platform::mapped::counted) break;
            total += static_cast<std::int64_t>(n);
            at += length;
            if (progress_ != nullptr) progress_->advance(at, size);
            positioned = false;
            costly = faults > costly_faults ? costly + 1 : 0;
            if (costly == 2) {
                mapping = false;
                costly = 0;
                until_retry = retry_windows;
            }
            continue;
        }
        // A mapping leaves the read position alone.
        if (!positioned && (error = platform::seek_file(file, at)) != 0) return total;
        bool at_end = false;
        at += read_span(file, at, size, length, total, at_end, error);
        positioned = true;
        if (at_end) return total;
        mapping = --until_retry == 0;
    }
    // To the file's present end, which may lie past the size it had at the open.
    if (!positioned && (error = platform::seek_file(file, at)) != 0) return total;
    bool at_end = false;
    read_span(file, at, size, std::numeric_limits<std::int64_t>::max(), total, at_end, error);
    return total;
}

FileCount FileCounter::count_file(const platform::path_char* path) {
    platform::file_id file{};
    std::int64_t size = 0;
    int error = 0;
    switch (platform::open_regular_file(path, file, size, error)) {
        case platform::open_status::not_a_file:
            return {};
        case platform::open_status::failed:
            return FileCount::failure(error);
        case platform::open_status::opened:
            break;
    }
    std::int64_t newlines = count_rest(file, size, 0, error);
    platform::close_file(file);
    return error != 0 ? FileCount::failure(error) : FileCount::of(newlines + 1);
}

}  // namespace count
