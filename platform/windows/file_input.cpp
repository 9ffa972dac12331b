// Regular-file input on Windows: CreateFileW with shared read and write, ReadFile, CloseHandle.
#include "file_input.h"

#include <stdlib.h>
#include <windows.h>

#include <cstring>
#include <memory>

namespace platform {

const bool ctrl_z_ends_text = true;

bool is_regular_file(file_id file, std::int64_t& size) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER bytes{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &bytes)) return false;
    size = bytes.QuadPart;
    return true;
}

bool open_regular_file(const char* path, file_id& file, std::int64_t& size) {
    // The same narrow-to-wide conversion as the directory stream, so listed names open as listed.
    std::size_t length = std::strlen(path);
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[length + 1]);
    if (!wide) return false;
    std::size_t converted = 0;
    if (::mbstowcs_s(&converted, wide.get(), length + 1, path, length) != 0) return false;
    HANDLE handle = ::CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
