// Counting the lines of one regular file: the read loop, and mapped windows for big files.
#include "file_counter.h"

#include <algorithm>
#include <cstring>

#include "mapped_count.h"
#include "newline_count.h"

namespace count {

FileCounter::FileCounter() : buffer_(new Block) {}

std::int64_t FileCounter::count_block(const char* data, std::size_t size, bool& ended) {
    const void* end_of_text = platform::ctrl_z_ends_text ? std::memchr(data, 0x1A, size) : nullptr;
    ended = end_of_text != nullptr;
    if (ended) size = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - data);
    return static_cast<std::int64_t>(newlines(data, size));
}

std::int64_t FileCounter::count_rest(platform::file_id file, std::int64_t size,
                                     std::int64_t offset) {
    std::int64_t total = 0;
    bool mapping = platform::maps_files && !platform::ctrl_z_ends_text && size >= map_threshold;
    std::int64_t mapped_to = offset;
    while (mapping && mapped_to < size) {
        auto length = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(window_size), size - mapped_to));
        std::size_t n = 0;
        // Unavailable or cut short under the mapping: the read loop goes on from this window.
        if (platform::count_mapped(file, mapped_to, length, kernel(), n) !=
            platform::mapped::counted) {
            break;
        }
        total += static_cast<std::int64_t>(n);
        mapped_to += static_cast<std::int64_t>(length);
    }
    // The reads take over where the windows stopped (a mapping leaves the read position alone),
    // to the file's present end.
    if (mapped_to != 0 && !platform::seek_file(file, mapped_to)) return total;

    char* buffer = buffer_->bytes;
    for (;;) {
        std::ptrdiff_t got = platform::read_file(file, buffer, buffer_size);
        if (got <= 0) break;
        bool ended = false;
        total += count_block(buffer, static_cast<std::size_t>(got), ended);
        if (ended) break;
    }
    return total;
}

std::optional<std::int64_t> FileCounter::count_file(const char* path) {
    platform::file_id file{};
    std::int64_t size = 0;
    if (!platform::open_regular_file(path, file, size)) return std::nullopt;
    std::int64_t lines = count_rest(file, size, 0) + 1;
    platform::close_file(file);
    return lines;
}

}  // namespace count
