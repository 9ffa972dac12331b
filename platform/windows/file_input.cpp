// Regular-file input on Windows: CreateFileW with shared read and write, ReadFile, CloseHandle.
#include "platform/file_input.h"

#include <stdlib.h>
#include <windows.h>

#include <string>

namespace platform {

const bool opens_by_search_path = true;
const bool ctrl_z_ends_text = true;

bool is_regular_file(file_id file, std::int64_t& size) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER bytes{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &bytes)) return false;
    size = bytes.QuadPart;
    return true;
}

bool native_from_wide(std::wstring_view wide, native_path& out) {
    out.assign(wide);
    return out.find(L'\0') == native_path::npos;
}

bool native_from_narrow(std::string_view narrow, native_path& out) {
    // The same conversion as the directory stream's, so listed names open as listed.
    out.assign(narrow.size() + 1, L'\0');
    std::string text(narrow);
    std::size_t converted = 0;
    if (text.find('\0') != std::string::npos ||
        ::mbstowcs_s(&converted, out.data(), out.size(), text.c_str(), text.size()) != 0) {
        return false;
    }
    out.resize(converted > 0 ? converted - 1 : 0);
    return true;
}

bool open_regular_file(const path_char* path, file_id& file, std::int64_t& size) {
    HANDLE handle = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Only disk files: a name such as CON or a pipe would otherwise wait for input.
    file = reinterpret_cast<file_id>(handle);
    if (!is_regular_file(file, size)) {
        ::CloseHandle(handle);
        return false;
    }
    return true;
}

std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size) {
    DWORD got = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool seek_file(file_id file, std::int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return ::SetFilePointerEx(reinterpret_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != 0;
}

void close_file(file_id file) {
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace platform
