// How the workers share big files: every number that shapes it, each beside what chose it.
#pragma once

#include <cstdint>

namespace count {

// Read by the schedule (how many files at once, how far ahead), by the work (which files, in which
// pieces) and by the tests. Measure again when the machine, the kernel or the read loop changes.
struct SharingPolicy {
    // Files this big, that can be read at any offset, are counted in windows side by side.
    // 2026-12-24, 15-core EPYC, warm: three 1 GiB files 0.132 x `wc -l`, one 0.133 x; below this
    // size a file is read by one thread within about a millisecond, and the hand-over costs more
    // than it saves.
    static constexpr std::int64_t split_size = 8 << 20;
    // A file is shared only where the file system holds that much of it (or does not tell): the
    // holes of a sparse one are passed over by one thread at once. 2026-12-26: three sparse files
    // of 16 GiB shared window by window showed their first line after 1.6 x one file's time.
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
