// Terminals on POSIX: isatty and the window size.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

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
    return STDERR_FILENO;
}

}  // namespace

bool is_terminal(standard stream) {
    return ::isatty(descriptor(stream)) == 1;
}

int terminal_columns(standard stream) {
    struct winsize size {};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

}  // namespace platform
