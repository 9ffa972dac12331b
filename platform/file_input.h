// Reading regular files for the line count: the platform's open, read, seek and close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "path_types.h"  // this side's own: platform/posix/ or platform/windows/

namespace platform {

using file_id = std::intptr_t;
using native_path = std::basic_string<path_char>;

// The path to open a file by, from the wide path the directory search formed: the same units on
// Windows, one byte a unit on POSIX. False when a unit has no such form.
bool native_from_wide(std::wstring_view wide, native_path& out);

// The path to open a file by, from a narrow path: converted as the directory stream converts
// names on Windows, the same bytes on POSIX. False when it does not convert.
bool native_from_narrow(std::string_view narrow, native_path& out);

// True where a listed file is opened through the directory as it was searched (native_from_wide
// of the stream's entry path: on Windows, the extended-length form, which has no length limit and
// needs no normalising); false where the path as reported opens the same file (POSIX, where a
// relative path is also the shorter walk).
extern const bool opens_by_search_path;

// True where the text of a file ends at its first 0x1A byte (the Windows text-mode rule).
extern const bool ctrl_z_ends_text;

enum class open_status {
    opened,      // `file` and `size` hold the open regular file
    not_a_file,  // missing, unreadable, a directory, FIFO, socket or device, a bad link
    failed,      // the system could not open it for want of descriptors or memory: `error`
};

// Opens `path` for reading, in binary mode and sharing the file with other readers, writers and
// deleters, if it names a regular file (a link counts as its target); `size` gets its size at
// the open. On POSIX a file under a lease, which refuses the non-blocking open, is opened again
// waiting for the lease to break. `error` gets the error code (errors.h) when it failed.
open_status open_regular_file(const path_char* path, file_id& file, std::int64_t& size, int& error);

// True for an error code of an open that failed for want of descriptors or memory (EMFILE,
// ENFILE, ENOMEM; ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY and the like on Windows):
// the failure of the run, not of the file.
bool is_resource_error(int code);

// True when `file`, opened elsewhere, is a regular file; `size` gets its size.
bool is_regular_file(file_id file, std::int64_t& size);

// Reads up to `size` bytes. Returns the number read, 0 at the end, or minus the error code of a
// read error (errors.h).
std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size);

// Reads up to `size` bytes at `offset` from the start, whatever the read position; several
// threads may read one file so at once. Returns as read_file does.
std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset);

// Moves the read position to `offset` from the start. Returns 0, or the error code of a failure.
int seek_file(file_id file, std::int64_t offset);

void close_file(file_id file);

}  // namespace platform
