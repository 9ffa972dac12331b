// Terminals on POSIX: isatty, the window size, and SIGWINCH noted for whoever redraws.
#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

int descriptor(standard stream) {
    switch (stream) {
        case standard::input:
            return STDIN_FILENO;
        case standard::output:
            return STDOUT_FILENO;
        case standard::error:
            break;
    }
    // Reached for standard::error and for a value outside the enumeration, so each call returns a
    // descriptor.
    return STDERR_FILENO;
}

std::atomic<bool> resize_seen{false};
// A lock taken in the handler could deadlock with the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_window_change(int) {
    resize_seen.store(true, std::memory_order_relaxed);
}

}  // namespace

bool is_terminal(standard stream) {
    return ::isatty(descriptor(stream)) == 1;
}

int terminal_columns(standard stream) {
    struct winsize size {};
    // A pipe or file fails the ioctl, and some terminals report 0 columns; both give 80, so the
    // width is never zero.
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

void note_terminal_resizes() {
    struct sigaction old {};
    // An ignored SIGWINCH stays ignored, and resize_seen then stays false.
    if (::sigaction(SIGWINCH, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_window_change;
    // Restartable calls the signal interrupts, such as a blocked read, resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
}

bool terminal_resized() {
    // Reading and clearing in one step loses no resize that lands between them; several since the
    // last call give one true.
    return resize_seen.exchange(false, std::memory_order_relaxed);
}

bool terminal_defers_wrap() {
    return true;
}

std::string_view terminal_erase_below() {
    return "\x1b[J";
}

}  // namespace platform
