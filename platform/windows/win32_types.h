// The Win32 file-search types on Windows: the system's own; only platform/win32_search.h
// includes this, so <windows.h> stays out of the counting path and the dialogue.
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

// INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DEVICE,
// FILE_ATTRIBUTE_REPARSE_POINT and ERROR_NO_MORE_FILES are <windows.h>'s.

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'\\';
inline constexpr std::wstring_view path_separators = L"\\/:";

// The longest name, in units, that can name a directory to list: GetFullPathNameW takes names of
// up to 32,767 wide characters, the longest path the system has. A longer name is refused with
// name_too_long before anything is formed from it.
inline constexpr std::size_t longest_listed_name = 32767;
inline constexpr DWORD name_too_long = ERROR_FILENAME_EXCED_RANGE;

}  // namespace platform
