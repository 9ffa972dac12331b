// Counting the newlines of one span of a file: the one read loop, and how spans add up in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stop_token>

#include "count/read_plan.h"
#include "count/read_policy.h"
#include "platform/file_input.h"

namespace count {

// A buffer of `bytes` bytes on a page boundary: the kernel copies into it faster.
template <std::size_t bytes>
struct alignas(4096) PageBuffer {
    static constexpr std::size_t size = bytes;
    char data[bytes];
    std::span<char> span() { return {data, bytes}; }
};

// What counting a span of a file gave.
struct SpanCount {
    std::int64_t newlines = 0;
    std::int64_t bytes = 0;  // read and counted
    bool ended = false;      // the file, or its text (0x1A), ended inside the span
    int error = 0;           // the code of the read error that cut the span short
    bool stopped = false;    // given up at a stop: the count is of no use
    bool uncached = false;   // nothing read: the first bytes were not in memory yet

    // True when nothing after this span counts: it ended, failed or was given up.
    bool over() const { return ended || error != 0 || stopped; }

    // Adds `next`, the span that follows this one in the file: nothing of it once this one is over.
    void append(const SpanCount& next) {
        if (over()) return;
        newlines += next.newlines;
        bytes += next.bytes;
        ended = next.ended;
        error = next.error;
        stopped = next.stopped;
    }
};

// The limit of a span that goes on to the file's present end.
inline constexpr std::int64_t to_the_end = std::numeric_limits<std::int64_t>::max();

// Newlines in the first `size` bytes of `data` up to the end of the text (0x1A ends it where
// the platform says so); `ended` is set when the text ended inside them.
std::int64_t count_text(const char* data, std::size_t size, bool& ended);

// Told after each block count_span has counted.
class BlockSink {
  public:
    // A block of `bytes` bytes, ending at offset `end` of the file, has been counted.
    virtual void counted(std::int64_t end, std::int64_t bytes) = 0;

  protected:
    ~BlockSink() = default;
};

// What is known of a file's size: at its open (`fstat`), or nothing.
inline constexpr std::int64_t size_unknown = -1;

// Reads and counts bytes [begin, begin + limit) of `file` through `buffer`, a block at a time of
// at most plan.read_size bytes, read as plan.how says; in_sequence reads from the read position,
// which must be at `begin`. Ends early at the end of the file or of its text (`ended`), at a read
// error (`error`, the error's own code), or when `stop` is requested before a block (`stopped`);
// in_sequence_if_cached reads nothing when the first bytes must come from the disk (`uncached`).
// Tells `sink` (null: nobody) of every block. Given the file's size at its open, a short read that
// ends at that size ends the span without a last read to find the end (a file that grew after its
// open is read on, as a full read shows). Where plan.skip_holes, read at offsets, the file system
// is asked where the data goes on as the span begins and after each block that read as zeros, at
// most hole_queries_most times: the hole it reports is passed over (it reads as zeros, which hold
// no newline), and every stretch of data is read in whole blocks.
SpanCount count_span(platform::file_id file, const ReadPlan& plan, std::int64_t begin,
                     std::int64_t limit, std::span<char> buffer, const std::stop_token& stop = {},
                     BlockSink* sink = nullptr, std::int64_t size_at_open = size_unknown);

}  // namespace count
