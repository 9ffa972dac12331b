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
// The characters no entry's name holds here (besides NUL): the control characters and
// < > : " / \ | ? *, which Windows' file names never take. A listed name with one is not its name:
// Wine without a UTF-8 locale hands out names it cannot convert so, with their high bits dropped.
inline constexpr std::wstring_view not_in_names =
    L"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
    L"\x18"
    L"\x19\x1a\x1b\x1c\x1d\x1e\x1f<>:\"/\\|?*";

// The longest name, in units, that can name a directory to list: GetFullPathNameW takes names of
// up to 32,767 wide characters, the longest path the system has. A longer name is refused with
// name_too_long before anything is formed from it.
inline constexpr std::size_t longest_listed_name = 32767;
inline constexpr DWORD name_too_long = ERROR_FILENAME_EXCED_RANGE;

}  // namespace platform
