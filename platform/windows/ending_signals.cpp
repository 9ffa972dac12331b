// Ending signals on Windows: Ctrl-C, Ctrl-Break and the console closing erase the status line and
// end a prompt's open line, then end the process at once with the status the system's own handler
// gives (STATUS_CONTROL_C_EXIT); the console keeps its modes itself.
//
// The system runs the handler on a thread of its own, beside the thread that draws the status line.
// The two share `drawing`: the drawer writes a line only while it holds it and no ending has
// begun; the handler marks the ending, takes it (waiting a bounded time for a line being written),
// erases what shows and ends the process without letting it go, so the erase is the last of the
// line. TerminateProcess, not ExitProcess: the workers may hold the heap's or the runtime's locks,
// which ExitProcess's clean-up would wait for. A report line still in the output buffer goes with
// the process, as on POSIX; the dialogue flushes it before it counts or waits for a file.
#include "platform/ending_signals.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ostream>
#include <streambuf>

#include "platform/windows/ending_signals_seam.h"

namespace platform {

namespace {

// Read by the handler.
std::atomic<std::size_t> status_columns{0};
std::atomic<bool> ending{false};
SRWLOCK drawing = SRWLOCK_INIT;
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// How long the handler waits for a line being written (a console whose output is held, by a
// selection in it, holds the write): it erases after that all the same.
constexpr int wait_for_drawing_ms = 1000;

constexpr auto blanks = [] {
    std::array<char, 64> text{};
    text.fill(' ');
    return text;
}();

bool write_all(const char* text, std::size_t size) {
    HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    while (size > 0) {
        DWORD written = 0;
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
        if (!::WriteFile(out, text, part, &written, nullptr) || written == 0) return false;
        text += written;
        size -= written;
    }
    return true;
}

// Standard error for the status line: each write is one whole line, written at once.
class StatusLineBuffer final : public std::streambuf {
  protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        return write_status_line(text, static_cast<std::size_t>(size)) ? size : std::streamsize{0};
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        return write_status_line(&one, 1) ? c : traits_type::eof();
    }
};

void end_process(UINT status) {
    ::TerminateProcess(::GetCurrentProcess(), status);
}

ending_seam::EndProcess end_with = end_process;

}  // namespace

bool write_status_line(const char* text, std::size_t size) noexcept {
    // Once the handler has begun it keeps the lock: no waiting for it then.
    if (ending.load(std::memory_order_acquire)) return false;
    ::AcquireSRWLockExclusive(&drawing);
    const bool written = !ending.load(std::memory_order_acquire) && write_all(text, size);
    ::ReleaseSRWLockExclusive(&drawing);
    return written;
}

namespace ending_seam {

void erase_status_line() noexcept {
    std::size_t columns = status_columns.load(std::memory_order_acquire);
    if (columns == 0) return;
    write_all("\r", 1);
    while (columns > 0) {
        std::size_t part = std::min(columns, blanks.size());
        write_all(blanks.data(), part);
        columns -= part;
    }
    write_all("\r", 1);
}

// Ends the line a prompt left open, where standard output's console has its cursor past the first
// column, so that the shell's next output starts a line of its own.
void end_open_line() noexcept {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !::GetConsoleScreenBufferInfo(out, &info) || info.dwCursorPosition.X == 0) {
        return;
    }
    DWORD written = 0;
    ::WriteFile(out, "\r\n", 2, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;  // the system's handler
    }
    ending.store(true, std::memory_order_release);
    // The line being written, if any, is written whole before the erase; none is drawn after.
    // The lock is kept: the process ends holding it.
    const ULONGLONG until = ::GetTickCount64() + wait_for_drawing_ms;
    while (!::TryAcquireSRWLockExclusive(&drawing) && ::GetTickCount64() < until) ::Sleep(1);
    erase_status_line();
    end_open_line();
    end_with(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

EndProcess end_process_with(EndProcess end) {
    EndProcess before = end_with;
    end_with = end != nullptr ? end : end_process;
    return before;
}

void reset_for_test() {
    ending.store(false, std::memory_order_release);
    ::TryAcquireSRWLockExclusive(&drawing);
    ::ReleaseSRWLockExclusive(&drawing);
}

}  // namespace ending_seam

void handle_ending_signals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    ::SetConsoleCtrlHandler(ending_seam::on_console_event, TRUE);
}

void status_line_shown(std::size_t columns) noexcept {
    status_columns.store(columns, std::memory_order_release);
}

void output_line_open(bool) noexcept {}

std::ostream& status_line_stream() {
    static StatusLineBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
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

std::chrono::steady_clock::time_point running_clock() noexcept {
    return std::chrono::steady_clock::now();
}

}  // namespace platform
