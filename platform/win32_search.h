// The Win32 file-search calls the directory stream is built on; each platform side provides them.
//
// Why Win32-shaped on Linux too: the directory stream and its Windows path rules (full paths, the
// extended-length form, the 260-unit limit, short names) then run and are tested on both systems.
// On POSIX a name travels readdir -> this imitation -> dirstream::readdir as wide units that hold
// its bytes one to one; on Windows these calls are kernel32's own.
#pragma once

#include <cstddef>

#include "win32_types.h"  // this side's own: platform/posix/ or platform/windows/

namespace platform {

// The reparse tags (WIN32_FIND_DATAW's dwReserved0 with FILE_ATTRIBUTE_REPARSE_POINT) of the
// entries that are no file on either system: a Unix-domain socket, and the FIFOs and devices that
// Linux programs keep on NTFS. Microsoft's values; the POSIX search gives them for its own kinds.
inline constexpr DWORD reparse_tag_socket = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
inline constexpr DWORD reparse_tag_fifo = 0x80000024;    // IO_REPARSE_TAG_LX_FIFO
inline constexpr DWORD reparse_tag_char = 0x80000025;    // IO_REPARSE_TAG_LX_CHR
inline constexpr DWORD reparse_tag_block = 0x80000026;   // IO_REPARSE_TAG_LX_BLK
// An entry whose type the search could not learn (POSIX: a listing that gives no types, and a
// stat of the entry that failed), with the error code (errors.h) of that failure in dwReserved1.
// IO_REPARSE_TAG_RESERVED_ONE, which no file system may give: the system's own search never
// reports it.
inline constexpr DWORD reparse_tag_untyped = 0x00000001;

// Same contracts as Win32. On Windows they forward to kernel32 and the C runtime; on POSIX names
// map byte for byte to wide units 0..255. A test can link its own definitions instead.

// True where these are the system's own search and conversions (Windows: names compare without
// case, and a name outside the locale may not convert); false for the POSIX imitation.
extern const bool system_search;

// With a buffer too small (size counts the terminator) returns the size needed, terminator
// included; otherwise the length written without it; 0 when the path cannot be formed
// (GetLastError says why: out of memory, for one). On POSIX a relative name stays relative where
// the working directory's path cannot be had or would make the path longer than the system takes.
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** file_part);
// The pattern is a directory path followed by '*'. Returns INVALID_HANDLE_VALUE when the search
// cannot start (GetLastError says why: no such directory, a file, no permission, a loop of links,
// a device error, or no descriptor or memory for the search); otherwise `data` holds the first
// entry. On POSIX an entry's attributes say what the listing says it is: a directory, a device
// (character or block), a FIFO or socket as a reparse point of its tag, else (a file, or a link,
// whatever it names) a file; where the listing gives no type, what a stat of the entry says, or
// reparse_tag_untyped where the stat failed.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
// 0 at the end of the search (GetLastError() then gives ERROR_NO_MORE_FILES) or on a failure.
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE handle);
// False where the directory `path` (as searched, without the pattern's '*') lies on a device that
// holds no disk files, such as the named pipes' (\\.\pipe\): what such a search lists is no
// file, and opening an entry would act on it (connect to a pipe's server). True where it holds
// files or cannot be asked. On POSIX always true: the listing tells each entry's type itself.
bool holds_disk_files(const wchar_t* path);
// The error code (errors.h) the last failed call of this layer left: a Win32 error on Windows,
// an errno value on POSIX, where the end of a search is ERROR_NO_MORE_FILES, which is none.
DWORD GetLastError();

// As the C runtime's secure conversions: *converted counts the terminator; with a null
// destination and size 0 it is the size needed. Returns 0, or an errno value (also set in errno):
// EILSEQ for a character that does not convert, ERANGE when the result does not fit.
errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count);
errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count);

}  // namespace platform
