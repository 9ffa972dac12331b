// The command-line help on Windows: -h, --help and /?, Ctrl-Z then Enter for the end of input,
// names matched without regard to case, no manual page.
#include "platform/help_text.h"

namespace platform {

const HelpText help_text = {
    .synopsis =
        "Usage: linecount\n"
        "       linecount -h | --help | /? | --version\n",
    .ending =
        "The run ends after the directory EXIT has been listed and a key pressed, or at\n"
        "a directory that does not open, an empty name or the end of input (Ctrl-Z,\n"
        "then Enter): \"Error(N) opening NAME\", N the system's error number (2: no such\n"
        "directory). Names are case-insensitive: typing exit ends the run only where\n"
        "no directory of that name exists, in any case (EXIT too).\n",
    .wrong_argument = "  22           an argument other than -h, --help, /? or --version\n",
    .more = "",
    .help_command = "linecount /?",
};

bool asks_for_help(std::string_view arg) {
    return arg == "-h" || arg == "--help" || arg == "/?";
}

}  // namespace platform
