// The console control handler's pieces, for the Windows tests: the handler itself, which they call
// as the system would, and the way it ends the process, which they replace.
#pragma once

#include <windows.h>

namespace platform::ending_seam {

// Erases the status line on standard error if one shows: "\r", as many blanks as it took, "\r".
void erase_status_line() noexcept;

// The handler: for Ctrl-C, Ctrl-Break and the console closing, marks the ending (no status line is
// drawn after), waits for a line being written, erases the line, ends standard output's line where
// the console's cursor is past its first column, and ends the process with
// STATUS_CONTROL_C_EXIT; FALSE for other events, which the system's handler takes.
BOOL WINAPI on_console_event(DWORD event);

// How the handler ends the process (TerminateProcess by default; nullptr puts that back).
// Returns the one before.
using EndProcess = void (*)(UINT status);
EndProcess end_process_with(EndProcess end);

// Undoes an ending the handler began with a replaced EndProcess, so that lines are drawn again.
void reset_for_test();

}  // namespace platform::ending_seam
