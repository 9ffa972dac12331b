// What a signal that ends the run puts right first: the terminal's settings, the status line.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>

namespace platform {

// Installs the handlers for the run, once (later calls do nothing). Every signal whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE...; on Windows
// Ctrl-C, Ctrl-Break and the console closing) erases the status line on standard error if one
// shows, with the terminal's echo of the key that sent it, and puts back the terminal a
// KeptTerminal holds, then ends this process alone, of the same signal, as if it had no handler
// (a core where the signal makes one and cores are on). A stop (SIGTSTP, Ctrl-Z) erases the line
// and puts the terminal back before this process stops; a resumption (SIGCONT) sets the mode the
// living KeptTerminal keeps again. A signal the parent left ignored stays ignored, and one the
// runtime handles itself (a sanitizer) stays its. The cursor is left at the start of the erased
// line, or of the line after an open prompt's (output_line_open). On POSIX, where neither standard
// input nor standard error is a terminal, nothing is installed: there is nothing to put right, and
// the default actions end the process as the handlers would. On Windows the process ends at once,
// with TerminateProcess and STATUS_CONTROL_C_EXIT, the system's own handler's status. main calls it
// before any thread starts.
void handle_ending_signals();

// The status line on standard error now takes `columns` columns (0: none shows), the most it
// took since it was last erased; told 0 also as each file's count begins. Either way the cursor
// is at the start of a line, no prompt's line is open (output_line_open). Lock-free and
// async-signal-safe; from the thread that draws it.
void status_line_shown(std::size_t columns) noexcept;

// Whether standard output's last line at the terminal is open: a prompt written without its
// newline, which the user may be answering. An ending signal ends such a line first ("\r\n"),
// so that whatever comes next (the shell's prompt or a script's output) starts on a line of its
// own. On POSIX told by whoever writes standard output or shows the prompt; on Windows unused, the
// handler asks the console where its cursor is.
void output_line_open(bool open) noexcept;

// Standard error for the status line, for the thread that draws it; each write goes out at once,
// whole (write_status_line). On Windows, whose handler runs on a thread of its own, a write and
// the handler's erase exclude each other, and nothing is written once the handler has begun, so
// the erase is the last of the line; on POSIX the handler runs on the drawing thread itself.
std::ostream& status_line_stream();

// Writes `size` bytes of the status line to standard error, as status_line_stream does. False when
// nothing was written: the write failed, or (Windows) an ending signal's handler has begun.
bool write_status_line(const char* text, std::size_t size) noexcept;

// While one lives, an ending signal puts standard input's terminal back as it was when it was
// made (nothing to put back where standard input is no terminal). It installs the handlers if
// they were not. One at a time; the caller restores the terminal itself on its own way out.
class KeptTerminal {
  public:
    KeptTerminal();
    ~KeptTerminal();
    KeptTerminal(const KeptTerminal&) = delete;
    KeptTerminal& operator=(const KeptTerminal&) = delete;

    // Whether standard input is a terminal whose settings were taken.
    bool kept() const { return kept_; }

    // The terminal's settings now are the mode its user works in (the line editor's, single
    // keys): set again at each resumption after a stop, until this one ends. Nothing without a
    // terminal kept.
    void keep_mode() noexcept;

  private:
    bool kept_ = false;
};

// Puts standard input's terminal back as the living KeptTerminal took it; nothing without one.
// Async-signal-safe.
void put_back_terminal() noexcept;

// How many times the process has been resumed after a stop so far (always 0 on Windows), for a
// caller that shows its line again then.
unsigned long resumptions() noexcept;

// The steady clock less the time this process spent stopped (from a stop its handler took to the
// resumption; always the steady clock on Windows): the time the run was able to work, for a
// rate. Async-signal-safe.
std::chrono::steady_clock::time_point running_clock() noexcept;

}  // namespace platform
