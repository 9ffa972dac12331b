// The system's error codes as the program reports them: an exit status and a one-line message.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

namespace platform {

// An error code is what the system gave: an errno value on POSIX, a Win32 error code on Windows.

// The errno a failed call left, EIO where it left none (a stream's failure need not set one).
inline int errno_or_eio() {
    return errno != 0 ? errno : EIO;
}

// The exit status for `code`, an errno value: `code` itself on POSIX. On Windows the Win32 code
// maps to EMFILE (too many open files), ENOMEM (out of memory or system resources), EACCES
// (access denied, sharing or lock violation), ENOSPC (disk full), ENOENT (file or path not
// found), and EIO for every other error.
int status_of(int code);

// The system's message for `code` (strerror, or FormatMessage on Windows) on one line, without a
// final period or line break.
std::string message_of(int code);

// The C library's message for `value`, an errno value (the status of a failed write on either
// platform, where `code` above is the system's own), on one line.
std::string message_of_errno(int value);

// The message for memory that cannot be had, as message_of gives it for ENOMEM (POSIX) or
// ERROR_NOT_ENOUGH_MEMORY (Windows), written into `buffer` of `size` bytes (NUL-terminated, cut to
// fit) without allocating, for when an allocation has just failed. Returns its length.
std::size_t out_of_memory_message(char* buffer, std::size_t size);

}  // namespace platform
