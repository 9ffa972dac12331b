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

// INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DEVICE and ERROR_NO_MORE_FILES
// are <windows.h>'s.

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'\\';
inline constexpr std::wstring_view path_separators = L"\\/:";

}  // namespace platform
