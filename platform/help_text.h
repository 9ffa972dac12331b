// The parts of the command-line help that differ per system: the options a user of that system
// types, the key that ends the input, how names match, and where to read more.
#pragma once

#include <string_view>

namespace platform {

// Whole lines of the usage, each ending in a newline; `more` may be empty.
struct HelpText {
    std::string_view synopsis;        // the "Usage:" lines, with every option this system takes
    std::string_view ending;          // how a run ends, with this system's end-of-input key
    std::string_view wrong_argument;  // the exit-status line for an argument the program refuses
    std::string_view more;            // where to read more: a blank line and a pointer, or empty
    std::string_view help_command;    // the command that shows the usage, as errors name it
};

// This system's parts.
extern const HelpText help_text;

// What the build's line editor does at a terminal, as a blank line and a paragraph, or empty where
// the build has none (and on Windows, whose console edits lines itself); it goes before `more`.
// Defined beside the choice of the editor (cmake/platform.cmake).
extern const std::string_view line_editing_help;

// Whether `arg`, given alone, asks for the usage: -h or --help, and on Windows also /?.
bool asks_for_help(std::string_view arg);

}  // namespace platform
