// The wait for a key press that ends the run after "EXIT".
#pragma once

#include <iosfwd>

namespace platform {

// Runs the platform's pause. `in` and `out` are the dialogue's streams; on POSIX the message goes
// to `out` and the key is read from `in` (one key without Enter when standard input is a terminal;
// a signal that ends the run meanwhile puts the terminal back first: platform/ending_signals.h).
// Returns 0, or the errno of the first write to `out` that failed (EIO where none was set); no key
// is read once the message failed.
int pause_console(std::istream& in, std::ostream& out);

}  // namespace platform
