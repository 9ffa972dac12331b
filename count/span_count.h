// Counting the newlines of one span of a file: the one read loop, and how spans add up in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stop_token>

#include "count/map_or_read.h"
#include "platform/file_input.h"

namespace count {

// A buffer of `bytes` bytes on a page boundary: the kernel copies into it faster.
template <std::size_t bytes>
struct alignas(4096) PageBuffer {
    static constexpr std::size_t size = bytes;
    char data[bytes];
    std::span<char> span() { return {data, bytes}; }
};

// A small file (under small_file) of a local file system (opened_file::local_file_system) is read
// this much at a time where it is read whole, as `wc` reads: 16 KiB stay in the processor's first
// cache, and a run that counts one such file touches 4 pages of a buffer never used before
// instead of 32. Against reads of 128 KiB, one file of 1 MiB took 0.95 x the time with 32 KiB and
// 0.92 x with 16 KiB, one of 4 MiB about 0.97 x with either (2026-12-26). Anywhere else a read may
// be a request to a server (FUSE, NFS), and it takes the whole buffer, as large as cat's reads, so
// that the requests are as few as cat's.
inline constexpr std::size_t local_read = 16 * 1024;

// The part of `buffer` the whole file `opened` is read through, a read at a time.
inline std::span<char> read_through(std::span<char> buffer, const platform::opened_file& opened) {
    if (!opened.local_file_system || opened.size >= small_file) return buffer;
    return buffer.first(std::min(buffer.size(), local_read));
}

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

// How count_span reads: at offsets (several threads may read one file so at once), or from the
// read position, the only way for a file that cannot seek; and in sequence if the first bytes are
// in memory already, so that a file whose data must come from the disk can wait while others are
// counted (its read-in has begun meanwhile). Only the first read asks what is cached: once it has
// found bytes, the rest is read as it comes, so the span is counted whole.
enum class Reading { at_offsets, in_sequence, in_sequence_if_cached };

// What is known of a file's size: at its open (`fstat`), or nothing.
inline constexpr std::int64_t size_unknown = -1;

// Reads and counts bytes [begin, begin + limit) of `file` through `buffer`, a block at a time;
// `in_sequence` reads from the read position, which must be at `begin`. Ends early at the end of
// the file or of its text (`ended`), at a read error (`error`, the error's own code), or when
// `stop` is requested before a block (`stopped`); in_sequence_if_cached reads nothing when the
// first bytes must come from the disk (`uncached`). Tells `sink` (null: nobody) of every block.
// Given the file's size at its open, a span from the start that takes more than one block is
// announced as read in sequence where the memory the process may use leaves room for it, and a
// short read that ends at that size ends the span without a last read to find the end (a file that
// grew after its open is read on, as a full read shows). Read at offsets, a hole the file system
// reports (found after a block of zeros) is skipped: it reads as zeros, which hold no newline.
SpanCount count_span(platform::file_id file, Reading how, std::int64_t begin, std::int64_t limit,
                     std::span<char> buffer, const std::stop_token& stop = {},
                     BlockSink* sink = nullptr, std::int64_t size_at_open = size_unknown);

}  // namespace count
