// The command-line help on POSIX: -h and --help, Ctrl-D for the end of input, the manual page.
#include "platform/help_text.h"

namespace platform {

const HelpText help_text = {
    .synopsis =
        "Usage: linecount\n"
        "       linecount -h | --help | --version\n",
    .ending =
        "The run ends after the directory EXIT has been listed and a key pressed, or at\n"
        "a directory that does not open, an empty name or the end of input (Ctrl-D):\n"
        "\"Error(N) opening NAME\", N the system's error number (2: no such directory;\n"
        "so typing exit ends the run, unless a directory of that name exists).\n",
    .wrong_argument = "  22           an argument other than -h, --help or --version\n",
    .more =
        "\n"
        "Manual page: man linecount\n",
    .help_command = "linecount --help",
};

// Compares the whole argument, case included: "-H", "-help", "--help=x" and an empty one give
// false, and so does "--version".
bool asks_for_help(std::string_view arg) {
    return arg == "-h" || arg == "--help";
}

}  // namespace platform
