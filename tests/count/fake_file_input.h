// The fake file-input layer's files (fake_file_input.cpp), for the tests linked with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fake_files {

// "huge*": this many newlines.
inline constexpr std::int64_t huge_size = 1'500'000'000;
// "fails-after-N": N newlines, then every read fails with this error code.
inline constexpr int read_fault = 5;
// "no-descriptors*": the open fails with this error code, a resource error.
inline constexpr int no_descriptors = 24;
// "unseekable-N": N newlines, read only in sequence; a read at an offset fails with this code.
// "stuck-unseekable-N" is such a file whose every read waits first at stuck_reads().
inline constexpr int cannot_seek = 29;
// "uncached-N": N newlines, whose first read only if cached finds them not cached (the read-in
// begins then); "refused-N": N newlines, whose reads only if cached cannot tell.
// "lines-N": N newlines, an ordinary file that can seek (and so be shared); "reader-lacks-N" is
// such a file whose windows find no descriptor for a reader of their own (no_descriptors);
// "slow-lines-N" is one whose every read waits first at slow_reads().
// "invalid-after-N": N newlines, then every read fails with invalid_read, an error of its own.
inline constexpr int invalid_read = 22;
// "head-cached-N": N newlines of which only the first head_cached bytes are in memory: a read only
// if cached finds the rest not cached.
inline constexpr std::int64_t head_cached = 4096;
// "sparse-N": N bytes, a newline at each byte of the first 4 KiB of every 4 MiB and of the last
// 4 KiB, zeros between them, which the layer reports as holes (the file system holds the data
// parts alone); "zeros-N": the same bytes, no holes reported, all of it held. sparse_lines(N) is
// their count of newlines. "holey-N": N bytes, a newline at each byte of its first and its last
// 4 KiB alone (8 KiB held), holes between them.
inline constexpr std::int64_t sparse_step = 4 << 20;
inline constexpr std::int64_t sparse_part = 4096;
inline std::int64_t sparse_lines(std::int64_t size) {
    std::int64_t lines = 0;
    for (std::int64_t at = 0; at < size; ++at) {
        lines += at % sparse_step < sparse_part || at >= size - sparse_part;
    }
    return lines;
}
// "resident-N": N newlines, of which the page cache is said to hold the bytes from
// resident_from to resident_to of every resident_step ("half-told-N" too, but what it holds of a
// range that begins in the file's second half cannot be told); "speckled-N": N newlines, of which
// it holds the first 4 KiB of every 64 KiB. Of every other file it holds nothing, but of
// "refused-N", of which it cannot tell. is_resident(kind, at) says whether byte `at` of such a file
// is held.
inline constexpr std::int64_t resident_step = 16 << 20;
inline constexpr std::int64_t resident_from = (1 << 20) + 4096;
inline constexpr std::int64_t resident_to = (3 << 20) + 3 * 4096;
inline constexpr std::int64_t speckle_step = 64 << 10;
inline constexpr std::int64_t speckle = 4096;
enum class Resident { none, runs, speckled };
inline bool is_resident(Resident kind, std::int64_t at) {
    switch (kind) {
        case Resident::runs:
            return at % resident_step >= resident_from && at % resident_step < resident_to;
        case Resident::speckled:
            return at % speckle_step < speckle;
        case Resident::none:
            break;
    }
    return false;
}
// Another reader's: once served_bytes reaches others_cache_once_served, the page cache holds bytes
// [others_cache_from, others_cache_to) of every file too (none where from >= to, as at first).
extern std::atomic<std::int64_t> others_cache_from;
extern std::atomic<std::int64_t> others_cache_to;
extern std::atomic<std::int64_t> others_cache_once_served;
// The ranges dropped from the cache since the last take_drops(), each cut at its file's size at
// the open, in the order they were dropped; and the most bytes read at offsets that were not
// dropped yet at any time since undropped was set to 0 (read_at_offsets less dropped).
struct Drop {
    std::int64_t begin;
    std::int64_t end;
};
std::vector<Drop> take_drops();
extern std::atomic<std::int64_t> read_at_offsets;
extern std::atomic<std::int64_t> dropped;
extern std::atomic<std::int64_t> most_undropped;
// The reads of every kind so far (each call that served bytes or the end), the files advised to
// be read in sequence, and, where the layer maps, the largest window asked to be mapped since
// last set to 0. memory_to_fill() answers `memory` (-1 at first: nothing known).
extern std::atomic<int> reads;
extern std::atomic<int> advised;
extern std::atomic<int> unadvised;  // told no read-ahead
extern std::atomic<std::int64_t> largest_mapped;
extern std::atomic<std::int64_t> memory;
// Where maps_lines is set (false at first), a window of a dense file is mapped and counted (its
// newlines, with no faults), read in steps of populate_step: before the first, `memory` takes
// memory_once_mapped where that is not -2, and memory_once_mapped becomes -2 again (a limit
// lowered while a window is read in); the window is given up where a step's check says so. The
// size of each window counted so is noted in mapped_windows (read it while nothing is counted).
extern std::atomic<bool> maps_lines;
extern std::atomic<std::int64_t> memory_once_mapped;
extern std::vector<std::int64_t> mapped_windows;
// Whether the files opened from now on say they are on a local file system (false at first), and
// the most bytes a read has asked for since last set to 0.
extern std::atomic<bool> local_file_system;
extern std::atomic<std::size_t> largest_read;
// The reads that found a file not cached so far, the bytes served so far, the calls to map a
// window (where the layer maps), and the fake files open now.
extern std::atomic<int> not_cached_reads;
extern std::atomic<std::int64_t> served_bytes;
extern std::atomic<int> hole_queries;  // asked where the data goes on
extern std::atomic<int> mapped_calls;
std::size_t open_now();
// "slow*" and "stuck*": this many newlines, every read of them waiting first at slow_reads() or
// stuck_reads().
inline constexpr std::int64_t slow_size = 4 << 20;

// Where the reads of the "slow*" files wait until a test lets them through.
class Gate {
  public:
    // Lets `n` more reads through, one each.
    void allow(int n);
    // Lets every read through from now on.
    void open();
    // Closed again, as at the start: no read let through, none seen.
    void close();
    // Waits until `n` reads wait at the gate at once: true, or false after 20 seconds.
    bool wait_for_waiting(int n);
    // The most reads that have waited at the gate at once.
    int most_waiting();
    // A read's turn: waits until it is let through.
    void pass();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int allowed_ = 0;
    bool open_ = false;
    int waiting_ = 0;
    int most_ = 0;
};

Gate& slow_reads();
Gate& stuck_reads();

}  // namespace fake_files
