// The pause on POSIX: a message, one key press (no Enter, no echo at a terminal), a newline.
#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

namespace platform {

namespace {

struct termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

void restore_terminal() {
    if (terminal_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

// A termination signal while the terminal is in single-key mode: restore it, then die as usual.
extern "C" void restore_and_reraise(int sig) {
    restore_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Puts the terminal on standard input into single-key mode for its lifetime, if there is one.
class SingleKeyMode {
  public:
    SingleKeyMode() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
        struct sigaction action {};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &old_term_);
        ::sigaction(SIGHUP, &action, &old_hup_);
        struct termios raw = saved_terminal;
        // ISIG off as well: Ctrl-C is a key like any other here, and cannot leave echo off.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal_changed = 1;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) terminal_changed = 0;
        active_ = true;
    }
    ~SingleKeyMode() {
        if (!active_) return;
        restore_terminal();
        ::sigaction(SIGTERM, &old_term_, nullptr);
        ::sigaction(SIGHUP, &old_hup_, nullptr);
    }
    SingleKeyMode(const SingleKeyMode&) = delete;
    SingleKeyMode& operator=(const SingleKeyMode&) = delete;

  private:
    bool active_ = false;
    struct sigaction old_term_ {};
    struct sigaction old_hup_ {};
};

}  // namespace

void pause_console(std::istream& in, std::ostream& out) {
    {
        // Single-key mode before the message, so a key pressed once it shows is taken at once.
        std::optional<SingleKeyMode> mode;
        if (in.rdbuf() == std::cin.rdbuf()) mode.emplace();
        out << "Press any key to continue . . . " << std::flush;
        in.get();
    }
    out << '\n' << std::flush;
}

}  // namespace platform
