// The Win32 file-search calls the directory stream is built on, provided over POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;
using errno_t = int;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr std::size_t MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
};

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'/';
inline constexpr std::wstring_view path_separators = L"/";

// Same contracts as Win32. Names map byte for byte to wide units 0..255.
// GetFullPathNameW: with a buffer too small (size counts the terminator) returns the size needed,
// terminator included; otherwise the length written without it; 0 when the path cannot be formed.
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** file_part);
// The pattern is a directory path followed by '*'. Fails (INVALID_HANDLE_VALUE) when it does not
// name a readable directory.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE handle);

// As the C runtime's secure conversions: *converted counts the terminator; with a null
// destination and size 0 it is the size needed. Returns 0, or an errno value (also set in errno):
// EILSEQ for a unit that has no byte, ERANGE when the result does not fit, EINVAL for bad
// arguments.
errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count);
errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count);

}  // namespace platform
