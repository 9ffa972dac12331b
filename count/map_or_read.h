// Whether the next window of a file is mapped or read: the counter's choice, apart from its I/O.
#pragma once

#include <algorithm>
#include <cstdint>

namespace count {

// Mapping beats copying only where the page cache holds a file in large folios (a file read in
// from disk), which map in a few faults; a file just written sits in small pages that cost a fault
// every 64 KiB, and copying is faster there. The states:
//   mapping  windows are mapped; two in a row that took many faults turn to reading
//   reading  windows are read; after `retry_windows` of them mapping is tried again
//   never    the rest of the file is read (it may not be mapped, or a mapping failed)
// The counter asks maps() before each window and tells what came of it.
class MapOrRead {
  public:
    // A window of more faults than this for each 4 MiB of it sits in small pages.
    static constexpr long costly_faults = 24;
    static constexpr int retry_windows = 16;

    // Windows of `window` bytes.
    MapOrRead(bool may_map, std::int64_t window)
        : state_(may_map ? State::mapping : State::never),
          costly_(costly_faults * std::max<std::int64_t>(1, window >> 22)) {}

    bool maps() const { return state_ == State::mapping; }
    // False once nothing more of the file is to be mapped: the rest is read in one go.
    bool may_map_again() const { return state_ != State::never; }

    // A window was mapped and counted, with `faults` page faults.
    void mapped(long faults) {
        costly_in_a_row_ = faults > costly_ ? costly_in_a_row_ + 1 : 0;
        if (costly_in_a_row_ == 2) read_for_a_while();
    }
    // A window was read.
    void read() {
        if (state_ == State::reading && --until_retry_ == 0) state_ = State::mapping;
    }
    // The pages of a window did not read in (a read error, or a new end of the file): reading the
    // window finds out which.
    void unreadable() { read_for_a_while(); }
    // A window could not be mapped, or the file shrank under it: the rest is read.
    void unavailable() { state_ = State::never; }

  private:
    enum class State { mapping, reading, never };
    void read_for_a_while() {
        state_ = State::reading;
        costly_in_a_row_ = 0;
        until_retry_ = retry_windows;
    }
    State state_;
    std::int64_t costly_;  // faults that make a window costly
    int costly_in_a_row_ = 0;
    int until_retry_ = 0;
};

// Files smaller than this are read through the buffer, with no advice, and the memory there is
// (a few small files of /proc and /sys) is never asked for them. Measured 2026-12-26 (CPUs 5-6
// and 0, warm): asking took about 0.15 ms a run, a tenth of `wc -l` on 1 MiB; reading 1 and 4 MiB
// files instead of mapping them took 1.06 and 0.95 x `wc -l`, against 1.14 and 1.16 x. The
// device's own read-ahead covers such a file read cold.
inline constexpr std::int64_t small_file = 8 << 20;

// The mapped window for a process that may fill `memory` bytes more (negative: no limit known),
// where windows of `most` bytes are mapped without a limit: a sixteenth of that memory, rounded
// down to a power of two, at most `most`. Where that is less than `least_window`, 0: nothing is
// mapped, and the file is read through the read buffer, which needs no more memory than `cat`
// does. A mapped window's pages are read in around each fault as far as the device's read-ahead
// goes (8 MiB here, twice that for a file read in sequence), all at once and locked while they
// are read: in a memory cgroup of 16 MiB even 1 MiB windows were killed for memory, 10 runs of
// 10, where reading never was.
inline constexpr std::int64_t least_window = 16 << 20;
inline std::int64_t window_for_memory(std::int64_t memory, std::int64_t most) {
    if (memory < 0) return most;
    const std::int64_t share = memory / 16;
    if (share < least_window) return 0;
    std::int64_t window = least_window;
    while (window <= share / 2 && window < most) window *= 2;
    return std::min(window, most);
}

// True where a process that may fill `memory` bytes (negative: no limit known) has room for the
// longer read-ahead of a file advised as read in sequence (the device's, 8 MiB here, doubled): as
// much as it takes to map the least window. In a 16 MiB memory cgroup the advice made a cold
// 200 MiB file take 1.2-1.7 times as long as `cat`, against 0.5-1.1 times without it.
inline bool room_to_read_ahead(std::int64_t memory) {
    return memory < 0 || memory >= 16 * least_window;
}

}  // namespace count
