// A scripted stand-in for the Win32 file search and the name conversions.
//
// Conversions: bytes below 0x80 map to themselves; mbstowcs_s rejects 0xFF with EILSEQ. Wide
// units 0x80..0x7FF become two bytes (a multibyte code page) and units from 0x800 do not convert.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fake_search.h"

namespace fake_search {

State& state() {
    static State s;
    return s;
}

}  // namespace fake_search

namespace platform {

namespace {

using fake_search::state;

struct Search {
    std::size_t next = 0;
};

void fill(const fake_search::Entry& entry, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof *data);
    std::size_t n = std::min<std::size_t>(entry.name.size(), std::size(data->cFileName) - 1);
    std::copy_n(entry.name.begin(), n, data->cFileName);
    std::size_t s =
        std::min<std::size_t>(entry.short_name.size(), std::size(data->cAlternateFileName) - 1);
    std::copy_n(entry.short_name.begin(), s, data->cAlternateFileName);
    data->dwFileAttributes = entry.attributes;
}

}  // namespace

DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t**) {
    auto& s = state();
    s.full_path_asked = name;
    if (s.full_path_fails) return 0;
    std::wstring full = name;
    bool absolute = full.size() >= 2 && full[1] == L':';
    if (!absolute) full = s.current_dir + L"\\" + full;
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
    if (s.first_fails || s.entries.empty()) return INVALID_HANDLE_VALUE;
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
    if (search->next >= s.entries.size()) return 0;
    fill(s.entries[search->next++], data);
    return 1;
}

BOOL FindClose(HANDLE handle) {
    auto& s = state();
    ++s.find_close_calls;
    --s.open_handles;
    delete static_cast<Search*>(handle);
    return 1;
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
