// Directory stream: the narrow DIR layer over the wide Win32 search layer.
#include "dirstream/dirstream.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "win32_search.h"

namespace dirstream {

// The search layer's types and constants; on Windows some of them are <windows.h> macros.
using namespace platform;

struct wide_search {
    platform::WIN32_FIND_DATAW data;
    int cached;               // 1 while data holds the first entry, not yet handed out
    platform::HANDLE handle;  // INVALID_HANDLE_VALUE before the start and after the end
    wchar_t* pattern;         // full path, separator if needed, '*'; owned
};

namespace {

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

wide_search* fail_search(wide_search* search, int error) {
    wide_search_close(search);
    errno = error;
    return nullptr;
}

// Returns a started search on the directory `name`, or null with errno: ENOENT for every name
// that does not list, or what the allocator set.
wide_search* wide_search_open(const wchar_t* name) {
    if (name == nullptr || *name == 0) {
        errno = ENOENT;
        return nullptr;
    }
    auto* search = static_cast<wide_search*>(std::malloc(sizeof(wide_search)));
    if (search == nullptr) return nullptr;
    search->handle = INVALID_HANDLE_VALUE;
    search->pattern = nullptr;
    search->cached = 0;

    platform::DWORD n = platform::GetFullPathNameW(name, 0, nullptr, nullptr);
    // On a 32-bit system n + 8 wide characters may not fit in a size_t.
    std::size_t units = n;
    if (units == 0 || units > SIZE_MAX / sizeof(wchar_t) - 8) return fail_search(search, ENOENT);
    search->pattern = static_cast<wchar_t*>(std::malloc((units + 8) * sizeof(wchar_t)));
    if (search->pattern == nullptr) return fail_search(search, errno);
    platform::DWORD length = platform::GetFullPathNameW(name, n, search->pattern, nullptr);
    // A length of n or more means the path grew between the two calls and was not written.
    if (length == 0 || length >= n) return fail_search(search, ENOENT);

    wchar_t* end = search->pattern + length;
    if (platform::path_separators.find(end[-1]) == std::wstring_view::npos) {
        *end++ = platform::search_separator;
    }
    *end++ = L'*';
    *end = 0;

    if (!wide_search_first(search)) return fail_search(search, ENOENT);
    return search;
}

std::int32_t type_of(platform::DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DEVICE) return type_device;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return type_directory;
    return type_file;
}

}  // namespace

DIR* opendir(const char* name) {
    if (name == nullptr || *name == 0) {
        errno = ENOENT;
        return nullptr;
    }
    auto* dir = static_cast<DIR*>(std::malloc(sizeof(DIR)));
    if (dir == nullptr) return nullptr;
    std::memset(&dir->ent, 0, sizeof dir->ent);
    dir->search = nullptr;

    // The whole name is converted: a multibyte name never has more wide units than bytes.
    std::size_t length = std::strlen(name);
    if (length >= SIZE_MAX / sizeof(wchar_t)) {
        free_keeping_errno(dir);
        errno = ENOENT;
        return nullptr;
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
    wide_search* search = wide_search_open(wide);
    free_keeping_errno(wide);
    if (search == nullptr) {
        free_keeping_errno(dir);
        return nullptr;
    }
    dir->search = search;
    return dir;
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
        platform::FindClose(search->handle);
        search->handle = INVALID_HANDLE_VALUE;
        return nullptr;
    }

    dirent& ent = dir->ent;
    std::size_t converted = 0;
    platform::errno_t error = platform::wcstombs_s(&converted, ent.d_name, sizeof ent.d_name,
                                                   search->data.cFileName, sizeof ent.d_name - 1);
    if (error != 0 && search->data.cAlternateFileName[0] != 0) {
        error = platform::wcstombs_s(&converted, ent.d_name, sizeof ent.d_name,
                                     search->data.cAlternateFileName, 14);
    }
    ent.d_ino = 0;
    if (error == 0) {
        ent.d_namlen = converted > 0 ? converted - 1 : 0;
        ent.d_type = type_of(search->data.dwFileAttributes);
        ent.d_reclen = sizeof(dirent);
    } else {
        ent.d_name[0] = '?';
        ent.d_name[1] = 0;
        ent.d_namlen = 1;
        ent.d_type = 0;
        ent.d_reclen = 0;
    }
    return &ent;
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
