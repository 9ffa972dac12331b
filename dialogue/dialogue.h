// The console dialogue: one pass per directory, running totals, and the two ways the run ends.
#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>

#include "count/progress.h"

namespace dialogue {

// Asks for the next directory.
inline constexpr std::string_view prompt = "Directory to get files of (type \"exit\" to close): ";

// Waits for the user after the "EXIT" listing; given the dialogue's streams.
using Pause = std::function<void(std::istream&, std::ostream&)>;

// What the console offers beyond the two streams; none of it changes what `out` gets.
struct Console {
    count::Progress* progress = nullptr;  // told how the count of each file goes (not owned)
};

// Runs the whole dialogue reading from `in` and writing to `out`. Returns the exit status: 0 after
// the "EXIT" pass (once `pause` has run), otherwise the errno of the directory that failed to
// open, or of the first write to `out` that failed.
int run(std::istream& in, std::ostream& out, const Pause& pause, const Console& console = {});

}  // namespace dialogue
