// Ending signals on Windows: Ctrl-C, Ctrl-Break and the console closing erase the status line; the
// system's own handler then ends the process, and the console keeps its modes itself.
#include "platform/ending_signals.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace platform {

namespace {

// Read by the handler, which the system runs on a thread of its own.
std::atomic<std::size_t> status_columns{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

constexpr auto blanks = [] {
    std::array<char, 64> text{};
    text.fill(' ');
    return text;
}();

void write_all(HANDLE out, const char* text, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(out, text, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return;
        }
        text += written;
        size -= written;
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        std::size_t columns = status_columns.load(std::memory_order_acquire);
        HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
        if (columns > 0 && out != nullptr && out != INVALID_HANDLE_VALUE) {
            write_all(out, "\r", 1);
            while (columns > 0) {
                std::size_t part = std::min(columns, blanks.size());
                write_all(out, blanks.data(), part);
                columns -= part;
            }
            write_all(out, "\r", 1);
        }
    }
    return FALSE;
}

}  // namespace

void handle_ending_signals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void status_line_shown(std::size_t columns) noexcept {
    status_columns.store(columns, std::memory_order_release);
}

KeptTerminal::KeptTerminal() {
    handle_ending_signals();
}

KeptTerminal::~KeptTerminal() = default;

void KeptTerminal::keep_mode() noexcept {}

void put_back_terminal() noexcept {}

unsigned long resumptions() noexcept {
    return 0;
}

}  // namespace platform
