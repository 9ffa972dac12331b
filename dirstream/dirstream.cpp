// Directory stream: the narrow DIR layer over the wide Win32 search layer.
#include "dirstream/dirstream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/win32_search.h"

namespace dirstream {

// The search layer's types and constants; on Windows some of them are <windows.h> macros.
using namespace platform;

struct wide_search {
    platform::WIN32_FIND_DATAW data;
    int cached;               // 1 while data holds the first entry, not yet handed out
    platform::HANDLE handle;  // INVALID_HANDLE_VALUE before the start and after the end
    wchar_t* pattern;         // full path, separator if needed, '*'; owned
    int short_name;           // 1 when the entry handed out came out under its short name
    int error;                // the search's error code when it failed part way, else 0
    int device;               // 1 when the directory lies on a device that holds no disk files
};

namespace {

// Every name that does not list reports ENOENT, whatever reason the system gave (no such path, a
// file, a search that finds nothing, access denied, a full path that cannot be formed, no
// descriptor or memory for the search). Returns null for the caller to pass on.
std::nullptr_t not_listed() {
    errno = ENOENT;
    return nullptr;
}

// Why a name did not list, as opendir's `reason` tells it: `code`, the search layer's error code,
// unless it only says that nothing is there (no such file or path, a search that found nothing),
// which a user who mistyped a name needs no word about.
int reason_of(platform::DWORD code) {
    if (code == 0 || code == ERROR_NO_MORE_FILES) return 0;
    return platform::status_of(static_cast<int>(code)) == ENOENT ? 0 : static_cast<int>(code);
}

// The reason the search layer gave for the call that just failed.
int reason_of_last_call() {
    return reason_of(platform::GetLastError());
}

// Frees `p` without disturbing errno, which callers still have to report.
void free_keeping_errno(void* p) {
    int saved = errno;
    std::free(p);
    errno = saved;
}

// Closes the search if it is running and frees the record. Returns 0, or -1 with EBADF for null.
int wide_search_close(wide_search* search) {
    if (search == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (search->handle != INVALID_HANDLE_VALUE) {
        platform::FindClose(search->handle);
        search->handle = INVALID_HANDLE_VALUE;
    }
    if (search->pattern != nullptr) {
        free_keeping_errno(search->pattern);
        search->pattern = nullptr;
    }
    free_keeping_errno(search);
    return 0;
}

// Starts the search on `pattern`; on success `data` holds the first entry and cached is 1.
bool wide_search_first(wide_search* search) {
    search->handle = platform::FindFirstFileW(search->pattern, &search->data);
    if (search->handle == INVALID_HANDLE_VALUE) {
        search->cached = 0;
        return false;
    }
    search->cached = 1;
    return true;
}

// Frees `search` and returns null, errno as the failure left it.
wide_search* fail_search(wide_search* search) {
    wide_search_close(search);
    return nullptr;
}

// Frees `search`: its name does not list.
wide_search* search_not_listed(wide_search* search) {
    wide_search_close(search);
    return not_listed();
}

// Frees `search` after the search layer's call failed: its name does not list, and `reason` gets
// why.
wide_search* search_failed(wide_search* search, int& reason) {
    reason = reason_of_last_call();
    return search_not_listed(search);
}

// Units kept free in front of the full path for the extended-length prefix "\\?\UNC\".
constexpr std::size_t extended_room = 8;

// Moves the full path of `length` units, written at buffer + extended_room, to the start of
// `buffer` in its extended-length form, which the system takes past the classic 260-unit limit
// and does not normalise again: "\\?\C:\dir" for a drive path, "\\?\UNC\server\share" for
// "\\server\share". A path already in "\\?\" or "\\.\" form, and any other (every POSIX
// path), is kept as it is. Returns the new length.
std::size_t to_extended(wchar_t* buffer, std::size_t length) {
    wchar_t* full = buffer + extended_room;
    const std::wstring_view path(full, length);
    std::wstring_view prefix;
    std::size_t dropped = 0;
    bool drive = length >= 3 && full[1] == L':' && full[2] == L'\\' &&
                 ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z'));
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        prefix = L"";
    } else if (path.starts_with(L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";
        dropped = 2;
    } else if (drive) {
        prefix = L"\\\\?\\";
    }
    std::copy_n(prefix.data(), prefix.size(), buffer);
    std::memmove(buffer + prefix.size(), full + dropped, (length - dropped) * sizeof(wchar_t));
    return prefix.size() + length - dropped;
}

// Returns a started search on the directory `name`, or null with errno: ENOENT for every name
// that does not list (`reason` then as opendir's), or what the allocator set.
wide_search* wide_search_open(const wchar_t* name, int& reason) {
    if (name == nullptr || *name == 0) return not_listed();
    auto* search = static_cast<wide_search*>(std::malloc(sizeof(wide_search)));
    if (search == nullptr) return nullptr;
    search->handle = INVALID_HANDLE_VALUE;
    search->pattern = nullptr;
    search->cached = 0;
    search->short_name = 0;
    search->error = 0;
    search->device = 0;

    platform::DWORD n = platform::GetFullPathNameW(name, 0, nullptr, nullptr);
    // Room for the extended-length prefix in front, and the separator, '*' and terminator behind;
    // on a 32-bit system that many wide characters may not fit in a size_t.
    constexpr std::size_t room = extended_room + 3;
    std::size_t units = n;
    if (units == 0) return search_failed(search, reason);
    if (units > SIZE_MAX / sizeof(wchar_t) - room) return search_not_listed(search);
    search->pattern = static_cast<wchar_t*>(std::malloc((units + room) * sizeof(wchar_t)));
    if (search->pattern == nullptr) return fail_search(search);
    // The full path goes behind room for the longest extended-length prefix.
    wchar_t* full = search->pattern + extended_room;
    platform::DWORD length = platform::GetFullPathNameW(name, n, full, nullptr);
    if (length == 0) return search_failed(search, reason);
    // A length of n or more means the path grew between the two calls and was not written.
    if (length >= n) return search_not_listed(search);
    length = to_extended(search->pattern, length);

    wchar_t* end = search->pattern + length;
    if (platform::path_separators.find(end[-1]) == std::wstring_view::npos) {
        *end++ = platform::search_separator;
    }
    *end++ = L'*';
    *end = 0;

    if (!wide_search_first(search)) return search_failed(search, reason);
    end[-1] = 0;  // the directory as searched, for a moment without its '*'
    search->device = platform::holds_disk_files(search->pattern) ? 0 : 1;
    end[-1] = L'*';
    return search;
}

// The entry's type from the search's attributes and, for a reparse point, its tag.
std::int32_t type_of(const platform::WIN32_FIND_DATAW& data) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return type_device;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return type_directory;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        switch (data.dwReserved0) {
            case platform::reparse_tag_fifo:
                return type_fifo;
            case platform::reparse_tag_socket:
                return type_socket;
            case platform::reparse_tag_char:
            case platform::reparse_tag_block:
                return type_device;
            case platform::reparse_tag_untyped:
                return type_unknown;
            default:
                break;  // a link: the file it names
        }
    }
    return type_file;
}

// True when the multibyte name of `length` bytes has more wide units than any name that lists.
// A name of that many bytes or fewer never has; a longer one is measured, not converted.
bool too_long_to_list(const char* name, std::size_t length) {
    if (length <= platform::longest_listed_name) return false;
    std::size_t units = 0;
    if (platform::mbstowcs_s(&units, nullptr, 0, name, length) != 0) return false;
    return units > platform::longest_listed_name + 1;  // units counts the terminator
}

// Puts the wide name `name` (at most `count` units) into `ent` in the locale's characters, d_name
// and d_namlen. Fails (EILSEQ, or the conversion's error) where it does not convert, and where it
// holds a character no entry's name holds here: that is not the entry's name, and opens nothing.
platform::errno_t shown_name(const wchar_t* name, dirent& ent, std::size_t count) {
    const std::wstring_view wide(name, std::wcslen(name));
    if (wide.find_first_of(platform::not_in_names) != std::wstring_view::npos) return EILSEQ;
    std::size_t converted = 0;
    platform::errno_t error =
        platform::wcstombs_s(&converted, ent.d_name, sizeof ent.d_name, name, count);
    ent.d_namlen = error == 0 && converted > 0 ? converted - 1 : 0;
    return error;
}

// opendir, with `reason` as its string_view form's.
DIR* open_narrow(const char* name, int& reason) {
    reason = 0;
    if (name == nullptr || *name == 0) return not_listed();
    // The whole name is converted: a multibyte name never has more wide units than bytes.
    std::size_t length = std::strlen(name);
    if (too_long_to_list(name, length)) {
        reason = static_cast<int>(platform::name_too_long);
        return not_listed();
    }
    auto* dir = static_cast<DIR*>(std::malloc(sizeof(DIR)));
    if (dir == nullptr) return nullptr;
    std::memset(&dir->ent, 0, sizeof dir->ent);
    dir->search = nullptr;

    if (length >= SIZE_MAX / sizeof(wchar_t)) {
        std::free(dir);
        return not_listed();
    }
    auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) {
        free_keeping_errno(dir);
        return nullptr;
    }
    std::size_t converted = 0;
    if (platform::mbstowcs_s(&converted, wide, length + 1, name, length) != 0) {
        free_keeping_errno(wide);
        free_keeping_errno(dir);
        return nullptr;
    }
    wide_search* search = wide_search_open(wide, reason);
    free_keeping_errno(wide);
    if (search == nullptr) {
        free_keeping_errno(dir);
        return nullptr;
    }
    dir->search = search;
    return dir;
}

}  // namespace

DIR* opendir(const char* name) {
    int reason = 0;
    return open_narrow(name, reason);
}

dirent* readdir(DIR* dir) {
    if (dir == nullptr || dir->search == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    wide_search* search = dir->search;
    if (search->cached == 1) {
        search->cached = 0;
    } else if (search->handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    } else if (!platform::FindNextFileW(search->handle, &search->data)) {
        platform::DWORD error = platform::GetLastError();
        platform::FindClose(search->handle);
        search->handle = INVALID_HANDLE_VALUE;
        if (error != ERROR_NO_MORE_FILES && error != 0) {
            search->error = static_cast<int>(error);
            errno = platform::status_of(search->error);
        }
        return nullptr;
    }

    dirent& ent = dir->ent;
    platform::errno_t error = shown_name(search->data.cFileName, ent, sizeof ent.d_name - 1);
    search->short_name = 0;
    if (error != 0 && search->data.cAlternateFileName[0] != 0) {
        error = shown_name(search->data.cAlternateFileName, ent,
                           std::size(search->data.cAlternateFileName));
        search->short_name = 1;
    }
    ent.d_ino = 0;
    if (error == 0) {
        ent.d_type = search->device ? type_device : type_of(search->data);
        ent.d_reclen = sizeof(dirent);
    } else {
        ent.d_name[0] = '?';
        ent.d_name[1] = 0;
        ent.d_namlen = 1;
        ent.d_type = type_unknown;
        ent.d_reclen = 0;
    }
    return &ent;
}

int listing_error(const DIR* dir) {
    return dir != nullptr && dir->search != nullptr ? dir->search->error : 0;
}

int entry_type_error(const DIR* dir) {
    if (dir == nullptr || dir->search == nullptr || dir->ent.d_reclen == 0) return 0;
    if (dir->ent.d_type != type_unknown) return 0;
    return reason_of(dir->search->data.dwReserved1);
}

bool entry_path(const DIR* dir, std::wstring& path) {
    if (dir == nullptr || dir->search == nullptr || dir->ent.d_reclen == 0) return false;
    const wide_search* search = dir->search;
    try {
        path.assign(search->pattern);
        path.pop_back();  // the '*'
        path += search->short_name ? search->data.cAlternateFileName : search->data.cFileName;
    } catch (...) {
        return false;
    }
    return true;
}

DIR* opendir(std::string_view name) {
    int reason = 0;
    return opendir(name, reason);
}

DIR* opendir(std::string_view name, int& reason) {
    reason = 0;
    if (name.find('\0') != std::string_view::npos) return not_listed();
    try {
        return open_narrow(std::string(name).c_str(), reason);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

DIR* opendir(const std::string& name, int& reason) {
    reason = 0;
    if (name.find('\0') != std::string::npos) return not_listed();
    return open_narrow(name.c_str(), reason);
}

bool unshown_file(const DIR* dir) {
    if (dir == nullptr || dir->search == nullptr || dir->ent.d_reclen != 0) return false;
    // The placeholder's dirent is zeroed until the first entry, d_name included.
    if (dir->ent.d_name[0] != '?') return false;
    return !dir->search->device && type_of(dir->search->data) == type_file;
}

bool open_path(const DIR* dir, std::string_view reported, platform::native_path& path) {
    if (dir == nullptr || dir->search == nullptr || dir->ent.d_reclen == 0) return false;
    // What the listing says is no file is never opened: opening a FIFO would let its writer go
    // on and then fail, and a device may act at each open.
    if (dir->ent.d_type != type_file) return false;
    if (!platform::opens_by_search_path) return platform::native_from_narrow(reported, path);
    thread_local std::wstring wide;
    return entry_path(dir, wide) && platform::native_from_wide(wide, path);
}

int closedir(DIR* dir) {
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    int result = 0;
    if (dir->search != nullptr) {
        result = wide_search_close(dir->search);
    } else {
        errno = EBADF;
        result = -1;
    }
    dir->search = nullptr;
    free_keeping_errno(dir);
    return result;
}

}  // namespace dirstream
