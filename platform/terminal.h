// What the program asks of the terminal: whether a standard stream is one, and how wide it is.
#pragma once

namespace platform {

enum class standard { input, output, error };

// True when `stream` is a terminal (on Windows: a console).
bool is_terminal(standard stream);

// The width in columns of the terminal on `stream`; 80 when it cannot be had.
int terminal_columns(standard stream);

}  // namespace platform
