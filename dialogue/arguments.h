// The command line: the help, --version, and the dialogue when there is no argument.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace dialogue {

// The usage that the help prints, in this system's terms (its options, its end-of-input key),
// lines of at most 79 columns.
std::string usage();

// Acts on the program's arguments (`args` without the program's name). Returns nullopt when the
// dialogue is to run (no argument); otherwise the exit status once done: 0 after -h or --help
// (and /? on Windows), with the usage on `out`, or after --version ("linecount VERSION" and the
// licence on `out`); EINVAL for anything else (one line on `err` naming the argument); or the errno
// of a failed write to `out`.
std::optional<int> handle_arguments(std::span<const char* const> args, std::ostream& out,
                                    std::ostream& err);

}  // namespace dialogue
