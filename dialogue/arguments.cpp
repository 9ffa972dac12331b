// The command line: --help, --version, and the dialogue when there is no argument.
#include "dialogue/arguments.h"

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

namespace dialogue {

namespace {

constexpr std::string_view usage =
    "Usage: linecount\n"
    "       linecount --help | --version\n"
    "\n"
    "Counts the lines of every file directly inside the directories you name.\n"
    "\n"
    "It asks for a directory, prints \"Number of lines for file PATH is N\" for each\n"
    "file in it and the running totals of lines and files, then asks again. From the\n"
    "second directory on it asks which totals to reset: (f)ile count, (l)ine count,\n"
    "(b)oth or (n)one. Paths containing .db, .zip or .ico are left out.\n"
    "\n"
    "The run ends after the directory EXIT has been listed and a key pressed, or at\n"
    "a directory that does not open, an empty name or the end of input (Ctrl-D):\n"
    "\"Error(N) opening NAME\", N the system's error number (2: no such directory;\n"
    "so typing exit ends the run, unless a directory of that name exists).\n"
    "\n"
    "Exit status: 0 after EXIT; N, the error number of the directory that did not\n"
    "open or of the first failed write; 22 for an argument other than --help or\n"
    "--version.\n"
    "\n"
    "Manual page: man linecount\n";

constexpr std::string_view version = "linecount " LINECOUNT_VERSION "\n";

// Writes `text` to `out`. Returns 0, or the errno of the failed write (never 0).
int write_all(std::ostream& out, std::string_view text) {
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (out.good()) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace

std::optional<int> handle_arguments(std::span<const char* const> args, std::ostream& out,
                                    std::ostream& err) {
    if (args.empty()) return std::nullopt;
    std::string_view first = args[0];
    if (args.size() == 1 && first == "--help") return write_all(out, usage);
    if (args.size() == 1 && first == "--version") return write_all(out, version);
    // The first argument that is not a lone --help or --version is the one named.
    std::string_view wrong = first == "--help" || first == "--version" ? args[1] : first;
    std::string line = "linecount: unexpected argument \"";
    line += wrong;
    line += "\"; directories are typed at the prompt (see linecount --help)\n";
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
    return EINVAL;
}

}  // namespace dialogue
