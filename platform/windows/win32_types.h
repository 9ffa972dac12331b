// The Win32 file-search types on Windows: the system's own.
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

// INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DEVICE and ERROR_NO_MORE_FILES
// are <windows.h>'s.

// The character of the paths files are opened by.
using path_char = wchar_t;

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'\\';
inline constexpr std::wstring_view path_separators = L"\\/:";

}  // namespace platform
