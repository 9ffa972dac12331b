// Counting the newlines of one span of a file: the one read loop, and how spans add up in order.
#include "count/span_count.h"

#include <algorithm>
#include <cstring>

#include "count/newline_count.h"
#include "platform/mapped_count.h"

namespace count {

std::int64_t count_text(const char* data, std::size_t size, bool& ended) {
    const void* end_of_text = platform::ctrl_z_ends_text ? std::memchr(data, 0x1A, size) : nullptr;
    ended = end_of_text != nullptr;
    if (ended) size = static_cast<std::size_t>(static_cast<const char*>(end_of_text) - data);
    return static_cast<std::int64_t>(newlines(data, size));
}

namespace {

// True when the `size` bytes at `data` are all zeros.
bool all_zeros(const char* data, std::size_t size) {
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

}  // namespace

SpanCount count_span(platform::file_id file, const ReadPlan& plan, std::int64_t begin,
                     std::int64_t limit, std::span<char> buffer, const std::stop_token& stop,
                     BlockSink* sink, std::int64_t size_at_open) {
    SpanCount span;
    const std::int64_t end = limit > to_the_end - begin ? to_the_end : begin + limit;
    const Reading how = plan.how;
    buffer = buffer.first(std::min(buffer.size(), plan.read_size));
    // Where the file system is asked next where the data goes on: as the span begins, and after
    // a block of zeros, within the span's budget of queries.
    bool ask = plan.skip_holes && how == Reading::at_offsets;
    int queries = 0;
    while (span.bytes < limit) {
        if (stop.stop_requested()) {
            span.stopped = true;
            break;
        }
        std::int64_t at = begin + span.bytes;
        if (ask && queries < hole_queries_most) {
            ++queries;
            ask = false;
            const std::int64_t next = platform::data_from(file, at, end);
            if (next > at) {
                span.bytes += next - at;
                if (sink != nullptr) sink->counted(next, next - at);
                at = next;
                if (span.bytes >= limit) break;
            }
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), limit - span.bytes));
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
        if (found == 0 && plan.skip_holes && how == Reading::at_offsets) {
            ask = all_zeros(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return span;
}

}  // namespace count
