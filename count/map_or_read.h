// Whether the next part of a file is mapped or read: the counter's choice, apart from its I/O.
#pragma once

#include <algorithm>
#include <cstdint>

#include "count/read_policy.h"

namespace count {

// Mapping beats copying only where the page cache holds a file in large folios (a file read in
// from disk), which map in a few faults; a file just written sits in small pages that cost a fault
// every 64 KiB, and copying is faster there. The states:
//   mapping  parts are mapped; two in a row that took many faults turn to reading
//   reading  parts are read; after `retry_parts` of them mapping is tried again
//   never    the rest of the file is read (it may not be mapped, or a mapping failed)
// The counter asks maps() before each part and tells what came of it.
class MapOrRead {
  public:
    static constexpr long costly_faults = count::costly_faults;
    static constexpr int retry_parts = count::retry_parts;

    // Parts of `part` bytes.
    MapOrRead(bool may_map, std::int64_t part)
        : state_(may_map ? State::mapping : State::never),
          costly_(costly_faults * std::max<std::int64_t>(1, part >> 22)) {}

    bool maps() const { return state_ == State::mapping; }
    // False once nothing more of the file is to be mapped: the rest is read in one go.
    bool may_map_again() const { return state_ != State::never; }

    // A part was mapped and counted, with `faults` page faults.
    void mapped(long faults) {
        given_up_in_a_row_ = 0;
        costly_in_a_row_ = faults > costly_ ? costly_in_a_row_ + 1 : 0;
        if (costly_in_a_row_ == 2) read_for_a_while();
    }
    // A part was read.
    void read() {
        if (state_ == State::reading && --until_retry_ == 0) state_ = State::mapping;
    }
    // The pages of a part did not read in (a read error, or a new end of the file): reading the
    // part finds out which.
    void unreadable() { read_for_a_while(); }
    // A part's read-in was given up, the memory it needs gone meanwhile: it is mapped again, as
    // big as the memory is then; after two in a row (a figure that comes and goes) parts are read
    // for a while.
    void given_up() {
        if (++given_up_in_a_row_ == 2) read_for_a_while();
    }
    // A part could not be mapped, or the file shrank under it: the rest is read.
    void unavailable() { state_ = State::never; }

  private:
    enum class State { mapping, reading, never };
    void read_for_a_while() {
        state_ = State::reading;
        costly_in_a_row_ = 0;
        given_up_in_a_row_ = 0;
        until_retry_ = retry_parts;
    }
    State state_;
    std::int64_t costly_;  // faults that make a part costly
    int costly_in_a_row_ = 0;
    int given_up_in_a_row_ = 0;
    int until_retry_ = 0;
};

// The mapping for a process that may fill `memory` bytes more (negative: no limit known), where
// mappings of `most` bytes are made without a limit: a sixteenth of that memory, rounded
// down to a power of two, at most `most`. Where that is less than `least_mapping`, 0: nothing is
// mapped, and the file is read through the read buffer, which needs no more memory than `cat`
// does.
inline std::int64_t mapping_for_memory(std::int64_t memory, std::int64_t most) {
    if (memory < 0) return most;
    const std::int64_t share = memory / 16;
    if (share < least_mapping) return 0;
    std::int64_t mapping = least_mapping;
    while (mapping <= share / 2 && mapping < most) mapping *= 2;
    return std::min(mapping, most);
}

// True where a process that may fill `memory` bytes (negative: no limit known) has room for the
// longer read-ahead of a file advised as read in sequence (see least_mapping).
inline bool room_to_read_ahead(std::int64_t memory) {
    return memory < 0 || memory >= 16 * least_mapping;
}

}  // namespace count
