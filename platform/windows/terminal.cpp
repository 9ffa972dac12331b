// Consoles on Windows: a standard handle is one when it has a console mode; its width is read
// again before each redraw.
#include "platform/terminal.h"

#include <windows.h>

namespace platform {

namespace {

HANDLE handle_of(standard stream) {
    switch (stream) {
        case standard::input:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case standard::output:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case standard::error:
            break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(standard stream) {
    // Not _isatty: it also holds for NUL and other character devices.
    DWORD mode = 0;
    return ::GetConsoleMode(handle_of(stream), &mode) != 0;
}

int terminal_columns(standard stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 80;
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void note_terminal_resizes() {}

bool terminal_resized() {
    return true;
}

bool terminal_defers_wrap() {
    return false;
}

std::string_view terminal_erase_below() {
    return {};
}

}  // namespace platform
