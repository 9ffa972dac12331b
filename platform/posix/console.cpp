// The pause on POSIX: a message, one key press (no Enter, no echo at a terminal), a newline.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "platform/ending_signals.h"
#include "platform/errors.h"

namespace platform {

namespace {

// Puts the terminal on standard input into single-key mode for its lifetime, if there is one. The
// ending signals put it back too (at the terminal itself Ctrl-C and Ctrl-\ are keys like any
// other then, so they come from another program), and a stop, after which the mode is set again.
class SingleKeyMode {
  public:
    SingleKeyMode() {
        if (!kept_.kept()) return;
        struct termios raw {};
        if (::tcgetattr(STDIN_FILENO, &raw) != 0) return;
        // ISIG off as well: Ctrl-C is a key like any other here, and cannot leave echo off.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) kept_.keep_mode();
    }
    ~SingleKeyMode() { platform::put_back_terminal(); }
    SingleKeyMode(const SingleKeyMode&) = delete;
    SingleKeyMode& operator=(const SingleKeyMode&) = delete;

  private:
    KeptTerminal kept_;
};

}  // namespace

namespace {

// Writes `text` and flushes. Returns 0, or the failed write's errno (EIO where none was set).
int write_checked(std::ostream& out, const char* text) {
    errno = 0;
    out << text << std::flush;
    if (out.good()) return 0;
    return errno_or_eio();
}

}  // namespace

int pause_console(std::istream& in, std::ostream& out) {
    {
        // Single-key mode before the message, so a key pressed once it shows is taken at once.
        std::optional<SingleKeyMode> mode;
        if (in.rdbuf() == std::cin.rdbuf()) mode.emplace();
        if (int error = write_checked(out, "Press any key to continue . . . ")) return error;
        in.get();
    }
    return write_checked(out, "\n");
}

}  // namespace platform
