// The pause on POSIX: a message, one key press (no Enter, no echo at a terminal), a newline.
#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <iterator>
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

// The signals that end the run while it waits (sent by another program: at the terminal itself
// Ctrl-C and Ctrl-\ are keys like any other then).
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// An ending signal while the terminal is in single-key mode: restore it, then die as usual.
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
        for (int sig : ending_signals) sigaddset(&action.sa_mask, sig);
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            ::sigaction(ending_signals[i], &action, &old_actions_[i]);
            // A signal the parent had ignored (SIGINT for a job in the background) stays ignored.
            if (old_actions_[i].sa_handler == SIG_IGN) {
                ::sigaction(ending_signals[i], &old_actions_[i], nullptr);
            }
        }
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
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            ::sigaction(ending_signals[i], &old_actions_[i], nullptr);
        }
    }
    SingleKeyMode(const SingleKeyMode&) = delete;
    SingleKeyMode& operator=(const SingleKeyMode&) = delete;

  private:
    bool active_ = false;
    struct sigaction old_actions_[std::size(ending_signals)]{};
};

}  // namespace

namespace {

// Writes `text` and flushes. Returns 0, or the failed write's errno (EIO where none was set).
int write_checked(std::ostream& out, const char* text) {
    errno = 0;
    out << text << std::flush;
    if (out.good()) return 0;
    return errno != 0 ? errno : EIO;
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
