// The Win32 file-search types on POSIX, where the search is our own over opendir/readdir; only
// platform/win32_search.h includes this.
#pragma once

#include <cerrno>
#include <climits>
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
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr std::size_t MAX_PATH = 260;
// The end of a search, in a range no errno value takes.
inline constexpr DWORD ERROR_NO_MORE_FILES = 0x80000012;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    DWORD dwReserved0;  // the reparse tag, with FILE_ATTRIBUTE_REPARSE_POINT
    DWORD dwReserved1;  // with reparse_tag_untyped, why the type could not be learnt
    wchar_t cFileName[MAX_PATH];
    wchar_t cAlternateFileName[14];
};

// The separator the search pattern gets, and the characters that already end a full path.
inline constexpr wchar_t search_separator = L'/';
inline constexpr std::wstring_view path_separators = L"/";
// The characters no entry's name holds here (besides NUL): a listed name with one is not its name.
inline constexpr std::wstring_view not_in_names = L"/";

// The longest name, in units, that can name a directory to list: the system refuses a path of
// PATH_MAX bytes or more, and the search's path holds the whole name. A longer name is refused
// with name_too_long before anything is formed from it.
inline constexpr std::size_t longest_listed_name = PATH_MAX - 1;
inline constexpr DWORD name_too_long = ENAMETOOLONG;

}  // namespace platform
