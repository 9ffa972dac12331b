// The system's error codes the tests meet, each with what a user must see of it: the message a
// diagnostic carries and the exit status. One table a side (system_errors_posix.cpp,
// system_errors_windows.cpp), written out by hand: never computed by the functions under test.
#pragma once

#include <span>
#include <string>

namespace testing_support {

struct SystemError {
    const char* name;     // the code's name, "EIO", "ERROR_NOT_READY"
    int code;             // as the platform layer gives it (platform/errors.h)
    const char* message;  // as a diagnostic shows it: one line, no final period
    int status;           // the exit status it gives
    bool system_words;    // the message is the system's wording, not the program's own fallback
};

// This side's table.
std::span<const SystemError> system_errors();

// True where the system words its messages as the table has them: glibc's strerror, and Wine's
// FormatMessage (English only). Windows itself words them by its version and language; there a
// test can check only their form (one line, no final period), and the program's own fallback.
bool messages_as_listed();

// The message a diagnostic of `code` carries: the table's; on Windows itself, where the wording
// cannot be known ahead, the system's own (platform::message_of), whose form the table's test
// checks. Fails the test for a code the table lacks.
std::string message_for(int code);

// The exit status `code` gives, from the table; fails the test for a code the table lacks.
int status_for(int code);

}  // namespace testing_support
