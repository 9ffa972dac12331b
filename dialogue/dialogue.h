// The console dialogue: one pass per directory, running totals, and the two ways the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace dialogue {

// The running totals, carried from one directory to the next until the user resets them.
struct Totals {
    std::int64_t lines = 0;
    std::int64_t files = 0;
};

// Appends `value` in decimal to `out`, as every number of the dialogue is written.
void append_decimal(std::string& out, std::int64_t value);

// Waits for the user after the "EXIT" listing; given the dialogue's streams.
using Pause = std::function<void(std::istream&, std::ostream&)>;

// Runs the whole dialogue reading from `in` and writing to `out`. Returns the exit status: 0 after
// the "EXIT" pass (once `pause` has run), otherwise the errno of the directory that failed to
// open, or of the first write to `out` that failed.
int run(std::istream& in, std::ostream& out, const Pause& pause);

}  // namespace dialogue
