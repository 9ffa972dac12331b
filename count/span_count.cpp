// Counting the newlines of one span of a file: the one read loop, and how spans add up in order.
#include "count/span_count.h"

#include <algorithm>
#include <cstring>

#include "count/newline_count.h"

namespace count {

std::int64_t count_text(const char* data, std::size_t size, bool& ended) {
    const void* end_of_text = platform::ctrl_z_ends_text ? std::memchr(data, 0x1A, size) : nullptr;
    ended = end_of_text != nullptr;
    if (ended) size = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - data);
    return static_cast<std::int64_t>(newlines(data, size));
}

namespace {

// True when a block that held no newline may be the start of a hole: zeros at both its ends.
bool may_start_a_hole(const char* data, std::size_t size) {
    return size > 0 && data[0] == 0 && data[size - 1] == 0;
}

}  // namespace

SpanCount count_span(platform::file_id file, Reading how, std::int64_t begin, std::int64_t limit,
                     std::span<char> buffer, const std::stop_token& stop, BlockSink* sink,
                     std::int64_t size_at_open) {
    SpanCount span;
    const std::int64_t end = limit > to_the_end - begin ? to_the_end : begin + limit;
    if (begin == 0 && size_at_open > static_cast<std::int64_t>(buffer.size())) {
        platform::advise_sequential(file);
    }
    while (span.bytes < limit) {
        if (stop.stop_requested()) {
            span.stopped = true;
            break;
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), limit - span.bytes));
        const std::int64_t at = begin + span.bytes;
        std::ptrdiff_t got = platform::cannot_tell;
        if (how == Reading::at_offsets) {
            got = platform::read_file_at(file, buffer.data(), want, at);
        } else if (how == Reading::in_sequence_if_cached && span.bytes == 0) {
            got = platform::read_file_if_cached(file, buffer.data(), want);
            if (got == platform::not_cached) {
                span.uncached = true;
                break;
            }
        }
        if (got == platform::cannot_tell) got = platform::read_file(file, buffer.data(), want);
        if (got <= 0) {
            if (got < 0) {
                span.error = static_cast<int>(-got);
            } else {
                span.ended = true;
            }
            break;
        }
        bool text_ended = false;
        const std::int64_t found =
            count_text(buffer.data(), static_cast<std::size_t>(got), text_ended);
        span.newlines += found;
        span.bytes += got;
        if (sink != nullptr) sink->counted(begin + span.bytes, got);
        if (text_ended) {
            span.ended = true;
            break;
        }
        if (static_cast<std::size_t>(got) < want && at + got == size_at_open) {
            span.ended = true;  // all the file held at its open, and no more was there
            break;
        }
        if (how == Reading::at_offsets && found == 0 &&
            may_start_a_hole(buffer.data(), static_cast<std::size_t>(got))) {
            const std::int64_t next = platform::data_from(file, begin + span.bytes, end);
            if (next > begin + span.bytes) {
                const std::int64_t hole = next - (begin + span.bytes);
                span.bytes += hole;
                if (sink != nullptr) sink->counted(next, hole);
            }
        }
    }
    return span;
}

}  // namespace count
