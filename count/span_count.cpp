// Counting the newlines of one span of a file: the one read loop, and how spans add up in order.
#include "count/span_count.h"

#include <algorithm>
#include <cstring>

#include "count/map_or_read.h"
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

// Where this thread last found a file's data to go on, read at offsets: a file's windows come to
// a thread one after another, so a dense file is asked once. Only a hint of where not to ask
// again: a hole is passed over only as the file system says at the time, so a hint left from
// another file that took the same descriptor costs no more than a read of its holes.
struct DataHint {
    platform::file_id file{};
    std::int64_t from = 0;
    std::int64_t to = 0;  // from == to: none
};
thread_local DataHint data_hint;

// From `at`, in the span that ends at `end`: where the next data begins (a hole before it is
// passed over), at most `end`, and, in `data_end`, where that data ends.
std::int64_t next_data(platform::file_id file, std::int64_t at, std::int64_t end,
                       std::int64_t& data_end) {
    DataHint& hint = data_hint;
    if (hint.file != file || at < hint.from || at >= hint.to || at == 0) {
        std::int64_t to = to_the_end;
        const std::int64_t from = platform::data_from(file, at, to_the_end, to);
        hint = {file, from, to};
    }
    const std::int64_t from = std::min(std::max(hint.from, at), end);
    data_end = std::max(std::min(hint.to, end), from);
    return from;
}

}  // namespace

SpanCount count_span(platform::file_id file, Reading how, std::int64_t begin, std::int64_t limit,
                     std::span<char> buffer, const std::stop_token& stop, BlockSink* sink,
                     std::int64_t size_at_open) {
    SpanCount span;
    const std::int64_t end = limit > to_the_end - begin ? to_the_end : begin + limit;
    std::int64_t data_end = begin;  // where the data known to be there ends
    // Read ahead as for `cat`; a big file only where the memory has room for the longer read-ahead
    // (a small file's is no longer than the file). The advice halves the requests a small file
    // takes where each is slow (FUSE: 12 READs for 3 MiB, against 24 unadvised), for 3 % of
    // `wc -l`'s time on a warm 1 MiB file (2026-12-26).
    if (begin == 0 && size_at_open > static_cast<std::int64_t>(buffer.size()) &&
        (size_at_open < small_file || room_to_read_ahead(platform::memory_for_mapping()))) {
        platform::advise_sequential(file);
    }
    while (span.bytes < limit) {
        if (stop.stop_requested()) {
            span.stopped = true;
            break;
        }
        std::int64_t at = begin + span.bytes;
        if (how == Reading::at_offsets && at >= data_end) {
            // A hole the file system reports is passed over: it reads as zeros, no newline.
            const std::int64_t next = next_data(file, at, end, data_end);
            if (next > at) {
                span.bytes += next - at;
                if (sink != nullptr) sink->counted(next, next - at);
                at = next;
                if (span.bytes >= limit) break;
            }
        }
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(buffer.size()), limit - span.bytes,
             how == Reading::at_offsets ? std::max<std::int64_t>(data_end - at, 1) : limit}));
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
        span.newlines += count_text(buffer.data(), static_cast<std::size_t>(got), text_ended);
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
    }
    return span;
}

}  // namespace count
