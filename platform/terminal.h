// What the program asks of the terminal: whether a standard stream is one, how wide it is, and
// whether it was resized.
#pragma once

#include <string_view>

namespace platform {

enum class standard { input, output, error };

// True when `stream` is a terminal (on Windows: a console).
bool is_terminal(standard stream);

// The width in columns of the terminal on `stream`; 80 when it cannot be had.
int terminal_columns(standard stream);

// Starts noting resizes of the terminal, for terminal_resized. On POSIX it installs a SIGWINCH
// handler that only notes the signal (calls it interrupts restart), unless the parent left the
// signal ignored; on Windows it does nothing. Once, before any thread starts.
void note_terminal_resizes();

// Whether the terminal may have been resized since the last call: on POSIX, whether a SIGWINCH
// came (while the line editor reads a line it takes the signal itself, so a caller reads the
// width afresh at its own start too); on Windows always true, as the console tells of a resize
// only in its input queue, so its size is read again before each redraw. Lock-free.
bool terminal_resized();

// Whether a character written in a terminal's last column leaves the cursor on that row until the
// next character comes (the deferred wrap of VT100-style terminals): true on POSIX; false on
// Windows, whose console moves the cursor to the next row at once.
bool terminal_defers_wrap();

// The bytes that erase a terminal's screen from the cursor to its end: ESC [ J on POSIX; none on
// Windows, whose console is not set to take escape sequences.
std::string_view terminal_erase_below();

}  // namespace platform
