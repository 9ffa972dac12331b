// The command line: the help, --version, and the dialogue when there is no argument.
#include "dialogue/arguments.h"

#include <cerrno>
#include <ostream>
#include <string_view>

#include "platform/errors.h"
#include "platform/help_text.h"

namespace dialogue {

namespace {

// Ends in a newline, so the '\n' that usage() adds after it gives a blank line.
constexpr std::string_view description =
    "Counts the lines of every file directly inside the directories you name.\n"
    "\n"
    "It asks for a directory, prints \"Number of lines for file PATH is N\" for each\n"
    "file in it and the running totals of lines and files, then asks again. From the\n"
    "second directory on it asks which totals to reset: (f)ile count, (l)ine count,\n"
    "(b)oth or (n)one. Paths containing .db, .zip or .ico are left out.\n"
    "A file's count is its newlines plus one (wc -l + 1). Entries that cannot be\n"
    "opened as files (directories, devices, unreadable files) are passed over.\n";

constexpr std::string_view statuses =
    "Exit status:\n"
    "  after EXIT   0, or the error number of the first file or listing that failed\n"
    "               during the run (5 for a read error, 24 for too many open files)\n"
    "  otherwise    the error number of the directory that did not open, or of the\n"
    "               first write that failed\n";

// LINECOUNT_VERSION has to be a string literal: the compiler joins it to the literals around it.
constexpr std::string_view version =
    "linecount " LINECOUNT_VERSION
    "\n"
    "MIT licence, copyright 2026 the linecount developers; no warranty.\n";

// Writes `text` to `out`. Returns 0, or the errno of the failed write (never 0).
int write_all(std::ostream& out, std::string_view text) {
    // Cleared first, so that an error left by an earlier call is not taken for this write's
    // reason.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A buffered stream may meet the failure only when flushed, so the state is tested after this.
    out.flush();
    if (out.good()) return 0;
    return platform::errno_or_eio();
}

}  // namespace

std::string usage() {
    const platform::HelpText& help = platform::help_text;
    std::string text(help.synopsis);
    text += '\n';
    text += description;
    text += '\n';
    text += help.ending;
    text += '\n';
    // No blank line follows: the system's wrong_argument text carries straight on from the exit
    // status list.
    text += statuses;
    text += help.wrong_argument;
    text += platform::line_editing_help;
    text += help.more;
    return text;
}

std::optional<int> handle_arguments(std::span<const char* const> args, std::ostream& out,
                                    std::ostream& err) {
    // The one path without a status; main then goes on to the dialogue.
    if (args.empty()) return std::nullopt;
    std::string_view first = args[0];
    // A status of 0 still fills the optional, so main, which tests for a value and not for zero,
    // ends here.
    if (args.size() == 1 && platform::asks_for_help(first)) return write_all(out, usage());
    if (args.size() == 1 && first == "--version") return write_all(out, version);
    // The first argument that is not a lone help or version option is the one named.
    bool known = platform::asks_for_help(first) || first == "--version";
    // args[1] exists here: a lone known option has already returned, so a known first argument
    // means at least two. "--help x" names x, "x --help" names x too, and "--help --version" names
    // --version.
    std::string_view wrong = known ? args[1] : first;
    std::string line = "linecount: unexpected argument \"";
    line += wrong;
    line += "\"; directories are typed at the prompt (see ";
    line += platform::help_text.help_command;
    line += ")\n";
    // The outcome of this write is not looked at: the status is EINVAL either way.
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
    return EINVAL;
}

}  // namespace dialogue
