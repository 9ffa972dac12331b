// The Win32 file search over POSIX opendir/readdir/stat, with names mapped byte for byte.
#include "platform/win32_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

const bool system_search = false;

namespace {

constexpr DWORD file_attribute_normal = 0x80;

// What GetLastError gives: set by every call that fails.
DWORD last_error = 0;

// Fails a call with `error`: returns `result` for the caller to pass on.
template <typename T>
T failing(DWORD error, T result) {
    last_error = error;
    return result;
}

// Byte string of a wide name; false when a unit has no byte (outside 0..255).
bool to_bytes(const wchar_t* wide, std::string& out) {
    out.clear();
    for (; *wide != 0; ++wide) {
        if (*wide < 0 || *wide > 0xFF) return false;
        out.push_back(static_cast<char>(static_cast<unsigned char>(*wide)));
    }
    return true;
}

// Current directory, or empty when it cannot be had (also where it is deeper than PATH_MAX).
std::string current_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The attributes of what a stat says is there.
void set_attributes_of_mode(mode_t mode, WIN32_FIND_DATAW* data) {
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
    if (S_ISDIR(mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DEVICE;
    } else if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        data->dwReserved0 = S_ISFIFO(mode) ? reparse_tag_fifo : reparse_tag_socket;
    } else {
        data->dwFileAttributes = file_attribute_normal;
    }
}

// The attributes of `entry`, from the listing's type where it gives one, else from fstatat (not
// following a link); untyped, with fstatat's error, where that fails. A link is a file here,
// whatever it names: its open looks at that.
void set_attributes(::DIR* dir, const struct ::dirent* entry, WIN32_FIND_DATAW* data) {
    mode_t mode = S_IFREG;
    switch (entry->d_type) {
        case DT_DIR:
            mode = S_IFDIR;
            break;
        case DT_CHR:
            mode = S_IFCHR;
            break;
        case DT_BLK:
            mode = S_IFBLK;
            break;
        case DT_FIFO:
            mode = S_IFIFO;
            break;
        case DT_SOCK:
            mode = S_IFSOCK;
            break;
        case DT_UNKNOWN: {
            int saved = errno;
            struct ::stat st {};
            const bool known =
                ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            const int error = errno;
            errno = saved;
            if (!known) {
                data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
                data->dwReserved0 = reparse_tag_untyped;
                data->dwReserved1 = static_cast<DWORD>(error);
                return;
            }
            mode = st.st_mode;
            break;
        }
        default:  // DT_REG, DT_LNK
            break;
    }
    set_attributes_of_mode(mode, data);
}

// Reads the next entry of `dir` into `data`; false at the end (last_error ERROR_NO_MORE_FILES) or
// on a read error (last_error its errno).
bool next_entry(::DIR* dir, WIN32_FIND_DATAW* data) {
    errno = 0;
    const struct ::dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
        last_error = errno != 0 ? static_cast<DWORD>(errno) : ERROR_NO_MORE_FILES;
        return false;
    }
    std::size_t i = 0;
    for (; entry->d_name[i] != 0 && i + 1 < MAX_PATH; ++i) {
        data->cFileName[i] = static_cast<unsigned char>(entry->d_name[i]);
    }
    data->cFileName[i] = 0;
    data->cAlternateFileName[0] = 0;
    set_attributes(dir, entry, data);
    return true;
}

::DIR* as_dir(HANDLE handle) {
    return static_cast<::DIR*>(handle);
}

}  // namespace

DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** file_part) {
    if (name == nullptr || *name == 0) return failing<DWORD>(ENOENT, 0);
    try {
        std::string full;
        if (!to_bytes(name, full)) return failing<DWORD>(EILSEQ, 0);
        // Where the working directory's path cannot be had, or is too long for the system to take
        // in front of the name (a working directory deeper than PATH_MAX), a relative name stays
        // relative: the search then starts from the working directory itself.
        if (full.front() != '/') {
            std::string base = current_directory();
            if (!base.empty() && base.back() != '/') base.push_back('/');
            if (base.size() + full.size() < PATH_MAX) full.insert(0, base);
        }
        if (full.size() + 1 > size || buffer == nullptr) return static_cast<DWORD>(full.size() + 1);
        for (std::size_t i = 0; i < full.size(); ++i) {
            buffer[i] = static_cast<unsigned char>(full[i]);
        }
        buffer[full.size()] = 0;
        if (file_part != nullptr) {
            std::size_t slash = full.rfind('/');
            *file_part = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
        }
        return static_cast<DWORD>(full.size());
    } catch (...) {
        return failing<DWORD>(ENOMEM, 0);  // what the strings throw: no memory
    }
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) return failing(EINVAL, INVALID_HANDLE_VALUE);
    std::string path;
    try {
        if (!to_bytes(pattern, path)) return failing(EILSEQ, INVALID_HANDLE_VALUE);
    } catch (...) {
        return failing(ENOMEM, INVALID_HANDLE_VALUE);
    }
    if (!path.empty() && path.back() == '*') path.pop_back();
    if (path.empty()) return failing(ENOENT, INVALID_HANDLE_VALUE);
    ::DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return failing(static_cast<DWORD>(errno), INVALID_HANDLE_VALUE);
    if (!next_entry(dir, data)) {
        ::closedir(dir);
        return INVALID_HANDLE_VALUE;
    }
    return dir;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
    return next_entry(as_dir(handle), data) ? 1 : 0;
}

BOOL FindClose(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return 0;
    return ::closedir(as_dir(handle)) == 0 ? 1 : 0;
}

bool holds_disk_files(const wchar_t*) {
    return true;
}

DWORD GetLastError() {
    return last_error;
}

namespace {

// Both conversions map one unit to one unit of the same value. Converts src[0, n) (n counted by
// the caller, terminator not included) into dst, under the runtime's contract.
template <typename To, typename From>
errno_t convert_units(std::size_t* converted, To* dst, std::size_t dst_size, const From* src,
                      std::size_t n) {
    if (dst != nullptr) {
        if (n + 1 > dst_size) {
            dst[0] = 0;
            return errno = ERANGE;
        }
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = static_cast<To>(static_cast<unsigned char>(src[i]));
        }
        dst[n] = 0;
    }
    if (converted != nullptr) *converted = n + 1;
    return 0;
}

bool bad_arguments(const void* src, const void* dst, std::size_t dst_size) {
    return src == nullptr || (dst == nullptr) != (dst_size == 0);
}

}  // namespace

errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count) {
    if (converted != nullptr) *converted = 0;
    if (bad_arguments(src, dst, dst_size)) return errno = EINVAL;
    std::size_t n = 0;
    while (src[n] != 0 && n < count) ++n;
    return convert_units(converted, dst, dst_size, src, n);
}

errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count) {
    if (converted != nullptr) *converted = 0;
    if (bad_arguments(src, dst, dst_size)) return errno = EINVAL;
    std::size_t n = 0;
    for (; src[n] != 0 && n < count; ++n) {
        if (src[n] < 0 || src[n] > 0xFF) {
            if (dst != nullptr) dst[0] = 0;
            return errno = EILSEQ;
        }
    }
    return convert_units(converted, dst, dst_size, src, n);
}

}  // namespace platform
