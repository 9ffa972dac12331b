// A scripted stand-in for the Win32 file search and the name conversions.
//
// Full paths follow Windows (see full_path_of), and the search refuses an ordinary pattern past the
// classic 260-unit limit as Windows does. Conversions: bytes below 0x80 map to themselves;
// mbstowcs_s rejects 0xFF with EILSEQ. Wide units 0x80..0x7FF become two bytes (a multibyte code
// page) and units from 0x800 do not convert.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/dirstream/fake_search.h"

namespace fake_search {

State& state() {
    static State s;
    return s;
}

}  // namespace fake_search

namespace platform {

// The fake follows the system's rules, not the POSIX imitation's.
const bool system_search = true;

namespace {

using fake_search::state;

struct Search {
    std::size_t next = 0;
};

DWORD last_error = 0;

void fill(const fake_search::Entry& entry, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof *data);
    std::size_t n = std::min<std::size_t>(entry.name.size(), std::size(data->cFileName) - 1);
    std::copy_n(entry.name.begin(), n, data->cFileName);
    std::size_t s =
        std::min<std::size_t>(entry.short_name.size(), std::size(data->cAlternateFileName) - 1);
    std::copy_n(entry.short_name.begin(), s, data->cAlternateFileName);
    data->dwFileAttributes = entry.attributes;
    data->dwReserved0 = entry.reparse_tag;
    data->dwReserved1 = entry.type_error;
}

}  // namespace

// The full path as Windows forms it: '/' becomes '\\', a relative name is completed against the
// current directory, "." and ".." are resolved, and trailing blanks and dots of the last name are
// dropped. A name in "\\\\?\\" form is taken as it is.
std::wstring full_path_of(const std::wstring& name, const std::wstring& current) {
    if (name.rfind(L"\\\\?\\", 0) == 0) return name;
    std::wstring path = name;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::wstring root;
    std::wstring rest;
    if (path.rfind(L"\\\\", 0) == 0) {  // \\server\share\...
        std::size_t server_end = path.find(L'\\', 2);
        std::size_t share_end =
            server_end == std::wstring::npos ? server_end : path.find(L'\\', server_end + 1);
        root = path.substr(0, share_end);
        rest = share_end == std::wstring::npos ? L"" : path.substr(share_end + 1);
    } else if (path.size() >= 2 && path[1] == L':') {
        root = path.substr(0, 2);
        if (path.size() >= 3 && path[2] == L'\\') {
            rest = path.substr(3);
        } else {  // relative to the drive's current directory
            rest = current.substr(3) + (path.size() > 2 ? L"\\" + path.substr(2) : L"");
        }
    } else if (!path.empty() && path[0] == L'\\') {
        root = current.substr(0, 2);
        rest = path.substr(1);
    } else {
        root = current.substr(0, 2);
        rest = current.substr(3) + L"\\" + path;
    }
    bool trailing = !rest.empty() && rest.back() == L'\\';
    std::vector<std::wstring> parts;
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = rest.find(L'\\', at);
        if (end == std::wstring::npos) end = rest.size();
        std::wstring part = rest.substr(at, end - at);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    if (!parts.empty() && !trailing) {
        std::wstring& last = parts.back();
        while (!last.empty() && (last.back() == L' ' || last.back() == L'.')) last.pop_back();
    }
    std::wstring full = root + L"\\";
    for (std::size_t i = 0; i < parts.size(); ++i) full += (i > 0 ? L"\\" : L"") + parts[i];
    if (trailing && !parts.empty()) full += L'\\';
    return full;
}

DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t**) {
    auto& s = state();
    s.full_path_asked = name;
    if (s.full_path_fails) {
        last_error = s.start_error;
        return 0;
    }
    std::wstring full = full_path_of(name, s.current_dir);
    if (buffer == nullptr || size < full.size() + 1) {
        return static_cast<DWORD>(full.size() + 1);
    }
    if (s.full_path_grows) return static_cast<DWORD>(size + 10);
    std::copy(full.begin(), full.end(), buffer);
    buffer[full.size()] = 0;
    return static_cast<DWORD>(full.size());
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    auto& s = state();
    ++s.find_first_calls;
    s.pattern = pattern;
    if (s.first_fails || s.entries.empty()) {
        last_error = s.start_error;
        return INVALID_HANDLE_VALUE;
    }
    // Windows refuses an ordinary path past MAX_PATH - 1 units; the extended form has no limit.
    if (s.pattern.rfind(L"\\\\?\\", 0) != 0 && s.pattern.size() > 259) {
        last_error = s.start_error;
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new Search;
    fill(s.entries[0], data);
    search->next = 1;
    ++s.open_handles;
    return search;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    auto& s = state();
    ++s.find_next_calls;
    auto* search = static_cast<Search*>(handle);
    if (search->next >= s.fails_after) {
        last_error = s.next_error;
        return 0;
    }
    if (search->next >= s.entries.size()) {
        last_error = ERROR_NO_MORE_FILES;
        return 0;
    }
    fill(s.entries[search->next++], data);
    return 1;
}

BOOL FindClose(HANDLE handle) {
    auto& s = state();
    ++s.find_close_calls;
    --s.open_handles;
    delete static_cast<Search*>(handle);
    last_error = 0;  // a successful call may clear it, as Windows' own may
    return 1;
}

bool holds_disk_files(const wchar_t* path) {
    state().device_asked = path;
    return !state().device_directory;
}

DWORD GetLastError() {
    return last_error;
}

errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count) {
    std::size_t n = 0;
    for (; src[n] != 0 && n < count; ++n) {
        if (static_cast<unsigned char>(src[n]) == 0xFF) {
            if (dst != nullptr) dst[0] = 0;
            return errno = EILSEQ;
        }
    }
    if (dst == nullptr && dst_size == 0) {  // the size it takes
        *converted = n + 1;
        return 0;
    }
    if (n + 1 > dst_size) return errno = ERANGE;
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]);
    dst[n] = 0;
    *converted = n + 1;
    return 0;
}

errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count) {
    std::size_t out = 0;
    for (std::size_t i = 0; src[i] != 0; ++i) {
        auto unit = static_cast<unsigned long>(src[i]);
        if (unit >= 0x800) {
            dst[0] = 0;
            return errno = EILSEQ;
        }
        std::size_t width = unit < 0x80 ? 1 : 2;
        if (out + width > count) break;
        if (out + width + 1 > dst_size) {
            dst[0] = 0;
            return errno = ERANGE;
        }
        if (width == 1) {
            dst[out++] = static_cast<char>(unit);
        } else {
            dst[out++] = static_cast<char>(0xC0 | (unit >> 6));
            dst[out++] = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    dst[out] = 0;
    *converted = out + 1;
    return 0;
}

}  // namespace platform
