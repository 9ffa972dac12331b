// The Win32 file-search calls the directory stream is built on: the system's own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

namespace platform {

using ::BOOL;
using ::DWORD;
using ::HANDLE;
using ::WIN32_FIND_DATAW;
using errno_t = int;

// INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_DEVICE are <windows.h>'s.

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'\\';
inline constexpr std::wstring_view path_separators = L"\\/:";

// Thin forwarders to kernel32 and the C runtime, so a test can link its own in their place.
DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** file_part);
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE handle);
errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count);
errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count);

}  // namespace platform
