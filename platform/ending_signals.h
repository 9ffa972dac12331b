// What a signal that ends the run puts right first: the terminal's settings, the status line.
#pragma once

#include <cstddef>

namespace platform {

// Installs the handlers for the run, once (later calls do nothing). SIGINT, SIGQUIT, SIGTERM and
// SIGHUP (on Windows Ctrl-C, Ctrl-Break and the console closing) erase the status line on
// standard error if one shows and put back the terminal a KeptTerminal holds, then end this
// process alone, of the same signal, as if it had no handler (a core for SIGQUIT where cores are
// on). A signal the parent left ignored stays ignored. main calls it before any thread starts.
void handle_ending_signals();

// The status line on standard error now takes `columns` columns (0: none shows), the most it
// took since it was last erased. Lock-free and async-signal-safe; from the thread that draws it.
void status_line_shown(std::size_t columns) noexcept;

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

  private:
    bool kept_ = false;
};

// Puts standard input's terminal back as the living KeptTerminal took it; nothing without one.
// Async-signal-safe.
void put_back_terminal() noexcept;

}  // namespace platform
