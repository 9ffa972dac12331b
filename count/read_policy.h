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

// Mapped windows of 64 MiB, fewer calls to map, fill and unmap them; a 32-bit process, short of
// address space, keeps to 4 MiB. Smaller where the process may use less memory
// (window_for_memory): a window's pages are part of the memory it uses while it is counted.
inline constexpr std::int64_t mapped_window_most = sizeof(void*) >= 8 ? 64 << 20 : 4 << 20;

// The least mapped window: a process whose sixteenth of its memory is less maps nothing. A mapped
// window's pages are read in around each fault as far as the device's read-ahead goes (8 MiB
// here, twice that for a file read in sequence), all at once and locked while they are read: in a
// memory cgroup of 16 MiB even 1 MiB windows were killed for memory, 10 runs of 10, where reading
// never was. The same much memory, 16 times over, is the room for the longer read-ahead of a file
// advised as read in sequence: in a 16 MiB memory cgroup the advice made a cold 200 MiB file take
// 1.2-1.7 times as long as `cat`, against 0.5-1.1 times without it.
inline constexpr std::int64_t least_window = 16 << 20;

// Holes are skipped in steps of 64 KiB, so that a mapped window starts on a page of every
// platform.
inline constexpr std::int64_t hole_step = 64 << 10;

// The most hole queries one span of a file costs (a whole file read by one thread, or one window
// of a shared one): one where the span begins, and one after each block that read as zeros. A
// file system that answers a hole query slowly, or wrongly in a way that keeps them coming, costs
// no more than this before the rest is read as it is. 2027-01-04: a FUSE passthrough of a file of
// 32,768 extents took 2.5-7.2 s asked at every extent, against cat's 0.15-0.26 s.
inline constexpr int hole_queries_most = 64;

}  // namespace count
