// Whether the next window of a file is mapped or read: the counter's choice, apart from its I/O.
#pragma once

#include <algorithm>
#include <cstdint>

#include "count/read_policy.h"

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
    static constexpr long costly_faults = count::costly_faults;
    static constexpr int retry_windows = count::retry_windows;

    // Windows of `window` bytes.
    MapOrRead(bool may_map, std::int64_t window)
        : state_(may_map ? State::mapping : State::never),
          costly_(costly_faults * std::max<std::int64_t>(1, window >> 22)) {}

    bool maps() const { return state_ == State::mapping; }
    // False once nothing more of the file is to be mapped: the rest is read in one go.
    bool may_map_again() const { return state_ != State::never; }

    // A window was mapped and counted, with `faults` page faults.
    void mapped(long faults) {
        given_up_in_a_row_ = 0;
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
    // A window's read-in was given up, the memory it needs gone meanwhile: it is mapped again,
    // as big as the memory is then; after two in a row (a figure that comes and goes) windows
    // are read for a while.
    void given_up() {
        if (++given_up_in_a_row_ == 2) read_for_a_while();
    }
    // A window could not be mapped, or the file shrank under it: the rest is read.
    void unavailable() { state_ = State::never; }

  private:
    enum class State { mapping, reading, never };
    void read_for_a_while() {
        state_ = State::reading;
        costly_in_a_row_ = 0;
        given_up_in_a_row_ = 0;
        until_retry_ = retry_windows;
    }
    State state_;
    std::int64_t costly_;  // faults that make a window costly
    int costly_in_a_row_ = 0;
    int given_up_in_a_row_ = 0;
    int until_retry_ = 0;
};

// The mapped window for a process that may fill `memory` bytes more (negative: no limit known),
// where windows of `most` bytes are mapped without a limit: a sixteenth of that memory, rounded
// down to a power of two, at most `most`. Where that is less than `least_window`, 0: nothing is
// mapped, and the file is read through the read buffer, which needs no more memory than `cat`
// does.
inline std::int64_t window_for_memory(std::int64_t memory, std::int64_t most) {
    if (memory < 0) return most;
    const std::int64_t share = memory / 16;
    if (share < least_window) return 0;
    std::int64_t window = least_window;
    while (window <= share / 2 && window < most) window *= 2;
    return std::min(window, most);
}

// True where a process that may fill `memory` bytes (negative: no limit known) has room for the
// longer read-ahead of a file advised as read in sequence (see least_window).
inline bool room_to_read_ahead(std::int64_t memory) {
    return memory < 0 || memory >= 16 * least_window;
}

}  // namespace count
