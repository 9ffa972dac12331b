// Forwards the directory stream's platform calls to kernel32 and the C runtime.
#include "platform/win32_search.h"

#include <stdlib.h>

namespace platform {

const bool system_search = true;

DWORD GetFullPathNameW(const wchar_t* name, DWORD size, wchar_t* buffer, wchar_t** file_part) {
    return ::GetFullPathNameW(name, size, buffer, file_part);
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    return ::FindFirstFileW(pattern, data);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    return ::FindNextFileW(handle, data);
}

BOOL FindClose(HANDLE handle) {
    return ::FindClose(handle);
}

bool holds_disk_files(const wchar_t* path) {
    // No access asked, and the directory itself (backup semantics): nothing on the device is
    // opened, read or connected to.
    HANDLE handle = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return true;
    DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    return type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR;
}

DWORD GetLastError() {
    return ::GetLastError();
}

errno_t mbstowcs_s(std::size_t* converted, wchar_t* dst, std::size_t dst_size, const char* src,
                   std::size_t count) {
    return ::mbstowcs_s(converted, dst, dst_size, src, count);
}

errno_t wcstombs_s(std::size_t* converted, char* dst, std::size_t dst_size, const wchar_t* src,
                   std::size_t count) {
    return ::wcstombs_s(converted, dst, dst_size, src, count);
}

}  // namespace platform
