// The console dialogue: one pass per directory, running totals, and the two ways the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "count/progress.h"

namespace dialogue {

// Asks for the next directory.
inline constexpr std::string_view prompt = "Directory to get files of (type \"exit\" to close): ";

// The running totals, carried from one directory to the next until the user resets them.
struct Totals {
    std::int64_t lines = 0;
    std::int64_t files = 0;
};

// Appends `value` in decimal to `out`, as every number of the dialogue is written.
void append_decimal(std::string& out, std::int64_t value);

// Waits for the user after the "EXIT" listing; given the dialogue's streams. Returns 0, or the
// errno of its write to the output that failed.
using Pause = std::function<int(std::istream&, std::ostream&)>;

// What the console offers beyond the streams; none of it changes what `out` or `err` get.
struct Console {
    count::Progress* progress = nullptr;  // told how the count of each file goes (not owned)
};

// Runs the whole dialogue reading from `in` and writing to `out`; a file that fails to read, and a
// listing that fails part way, get a line on `err` ("linecount: PATH: MESSAGE") and the run goes
// on. A name that does not list for a reason other than "nothing is there" (a directory that cannot
// be read, a file, a loop of links, a name too long, a device error, too few descriptors or memory)
// is reported as every name that does not list is (2), and gets a line on `err` with the reason.
// Returns the exit status: after the "EXIT" pass (once `pause` has run) the error number of the
// first such failure, or 0 when there was none; otherwise the errno of the directory that failed to
// open, or of the first write to `out` (the pause's included) that failed, whichever write or
// flush met the failure first, with "linecount: write error: MESSAGE" on `err`. A failed write to
// `err` does not end the run.
int run(std::istream& in, std::ostream& out, std::ostream& err, const Pause& pause,
        const Console& console = {});

// For main, where memory could not be had (std::bad_alloc): writes "linecount: MESSAGE" for it to
// standard error, allocating nothing, and returns the status to end with, ENOMEM.
int report_out_of_memory();

// For the start of main: where the runtime ends the program because it could not even allocate
// the exception it was to throw (std::terminate with no exception, and no memory for a small
// block), the run ends as report_out_of_memory says, not with an abort. Every other call of
// std::terminate goes on to the runtime's own handler.
void report_out_of_memory_at_terminate();

}  // namespace dialogue
