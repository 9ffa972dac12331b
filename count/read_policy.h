// How files are read: every tuned number of reading, each beside the measurement that chose it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace count {

// Measure again when the machine, the kernel or the read loop changes.

// A read of the whole buffer: as large as `cat`'s reads (128 KiB here), the caller's and each
// worker's. Each page of it is a fault when first touched: with 256 KiB, one file of 1 MiB took
// 1.00-1.06 x `wc -l` against 0.95-0.98 x (2026-12-26, interleaved, warm), and a 1 GiB file just
// written 0.68 x against 0.70 x on one CPU.
inline constexpr std::size_t read_buffer = 128 * 1024;

// A small file of a local file system is read this much at a time, as `wc` reads: 16 KiB stay in
// the processor's first cache, and a run that counts one such file touches 4 pages of a buffer
// never used before instead of 32. Against reads of 128 KiB, one file of 1 MiB took 0.95 x the
// time with 32 KiB and 0.92 x with 16 KiB, one of 4 MiB about 0.97 x with either (2026-12-26).
// Only up to local_read_most bytes: 160 local files of 1-8 MiB read through the whole buffer took
// 0.81 x the time of 16 KiB reads (2027-01-04). Anywhere else a read may be a request to a server
// (FUSE, NFS), and it takes the whole buffer, so that the requests are as few as cat's.
inline constexpr std::size_t local_read = 16 * 1024;
inline constexpr std::int64_t local_read_most = 1 << 20;

// Files smaller than this are read through the buffer, with no advice, and the memory there is
// (a few small files of /proc and /sys) is never asked for them. Measured 2026-12-26 (CPUs 5-6
// and 0, warm): asking took about 0.15 ms a run, a tenth of `wc -l` on 1 MiB; reading 1 and 4 MiB
// files instead of mapping them took 1.06 and 0.95 x `wc -l`, against 1.14 and 1.16 x. The
// device's own read-ahead covers such a file read cold.
inline constexpr std::int64_t small_file = 8 << 20;

// Mappings of 64 MiB, fewer calls to map, fill and unmap them; a 32-bit process, short of address
// space, keeps to 4 MiB. Smaller where the process may use less memory (mapping_for_memory): a
// mapping's pages are part of the memory it uses while it is counted.
inline constexpr std::int64_t mapping_most = sizeof(void*) >= 8 ? 64 << 20 : 4 << 20;

// The least mapping: a process whose sixteenth of its memory is less maps nothing. A mapping's
// pages are read in around each fault as far as the device's read-ahead goes (8 MiB
// here, twice that for a file read in sequence), all at once and locked while they are read: in a
// memory cgroup of 16 MiB even 1 MiB mappings were killed for memory, 10 runs of 10, where reading
// never was. The same much memory, 16 times over, is the room for the longer read-ahead of a file
// advised as read in sequence: in a 16 MiB memory cgroup the advice made a cold 200 MiB file take
// 1.2-1.7 times as long as `cat`, against 0.5-1.1 times without it.
inline constexpr std::int64_t least_mapping = 16 << 20;

// Where the process may fill less than the least mapping, even the device's own read-ahead (8 MiB
// here) does not fit beside the rest: its pages are locked while they are read in, and the
// allocation that finds no room ends the process. 2027-01-05: a cold 200 MiB file read unadvised
// by one thread in a memory cgroup of 4 or 8 MiB was killed for memory in up to half the runs
// (e2e.memory, shared machine); read with no read-ahead, none of 20. Such a file is read as each
// read asks, as a shared one already was.
inline bool room_for_any_read_ahead(std::int64_t memory) {
    return memory < 0 || memory >= least_mapping;
}

// Holes are skipped in steps of 64 KiB, so that a mapping starts on a page of every
// platform.
inline constexpr std::int64_t hole_step = 64 << 10;

// The most hole queries one span of a file costs (a whole file read by one thread, or one window
// of a shared one): one where the span begins, and one after each block that read as zeros. A
// file system that answers a hole query slowly, or wrongly in a way that keeps them coming, costs
// no more than this before the rest is read as it is. 2027-01-04: a FUSE passthrough of a file of
// 32,768 extents took 2.5-7.2 s asked at every extent, against cat's 0.15-0.26 s.
inline constexpr int hole_queries_most = 64;

// Wanted entries of a listing of local files counted in turn before the pool starts. Measured
// 2026-12-26 (shared machine, CPUs 7-14): one file of 1 MiB took 1.68 x `wc -l` with the pool
// started and 1.23 x without, about 2 ms apart; one small file warm in turn takes about 10 us.
inline constexpr unsigned in_turn_first = 4;

// Mappings turn to reads where mapping costs more than copying: a part of more than
// costly_faults faults for each 4 MiB of it sits in small pages (a file just written), and after
// retry_parts parts read, mapping is tried again (MapOrRead).
inline constexpr long costly_faults = 24;
inline constexpr int retry_parts = 16;

// How the workers share big files. // Read by the schedule (how many files at once, how far ahead),
// by the work (which files, in which pieces) and by the tests. Measure again when the machine, the
// kernel or the read loop changes.
struct SharingPolicy {
    // Files this big, that can be read at any offset, are counted in windows side by side.
    // 2026-12-24, 15-core EPYC, warm: three 1 GiB files 0.132 x `wc -l`, one 0.133 x; below this
    // size a file is read by one thread within about a millisecond, and the hand-over costs more
    // than it saves.
    static constexpr std::int64_t split_size = 8 << 20;
    // A file is shared only where the file system holds that much of it (or does not tell): a
    // sparse one is read by one thread (which skips its holes on a local file system, read_plan).
    // 2026-12-26: three sparse files of 16 GiB shared window by window showed their first line
    // after 1.6 x one file's time.
    static constexpr bool worth_sharing(std::int64_t size, std::int64_t allocated) {
        return size >= split_size && (allocated < 0 || allocated >= split_size);
    }
    // The piece of a shared file one thread counts at a time. The caller's help is bounded by it:
    // a head that is ready waits one window at most. 2026-12-24: cold, one 1 GiB file read through
    // its first descriptor in these windows, 352 ms (per-window opens 455 ms).
    static constexpr std::int64_t window_bytes = 1 << 20;
    // Windows handed out ahead of the first one not summed: the counts waiting to be summed are
    // held in this many parts. Enough for every thread (8 workers and the caller) several times
    // over.
    static constexpr unsigned windows_ahead = 32;
    // Files shared at once: one for each `descriptors_per_shared` free descriptors, between 1 and
    // `max_shared` (each holds its first descriptor until its last window is counted). A big file
    // beyond them is parked, closed, until a place is free. Parking measured 2026-12-25 (shared
    // machine), 24 files of 48 MiB warm, medians of 3 rounds of 5: 32 places (none parked)
    // 34.2 ms, 16 places 33.8 ms, about 4 places (--nofile=40) 32.8 ms, about 2 (--nofile=24)
    // 43.7 ms; `wc -l` 230.6 ms. Parking costs nothing from 4 places on, so it stays.
    static constexpr unsigned descriptors_per_shared = 8;
    static constexpr unsigned max_shared = 16;
    // A file this big takes long enough to read that what a worker counted before it is handed
    // over first (so a counted head does not wait behind it). 2026-12-24: chosen with the hand-over
    // before a long read, one window's worth.
    static constexpr std::int64_t long_read = window_bytes;
};

}  // namespace count
