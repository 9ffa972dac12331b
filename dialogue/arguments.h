// The command line: --help, --version, and the dialogue when there is no argument.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>

namespace dialogue {

// Acts on the program's arguments (`args` without the program's name). Returns nullopt when the
// dialogue is to run (no argument); otherwise the exit status once done: 0 after --help (usage on
// `out`) or --version ("linecount VERSION" on `out`), EINVAL for anything else (one line on
// `err` naming the argument), or the errno of a failed write to `out`.
std::optional<int> handle_arguments(std::span<const char* const> args, std::ostream& out,
                                    std::ostream& err);

}  // namespace dialogue
