// Error codes on Windows: Win32 errors, the errno value each maps to, and the system's message.
#include "platform/errors.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

int status_of(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
            return ENOMEM;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        default:
            return EIO;
    }
}

namespace {

// Puts the system's message, `length` bytes at `text`, on one line in place: its CR LF and line
// breaks become single blanks, and the final period and blanks go (the system's messages end in a
// period and CR LF; some span lines). Returns the new length.
std::size_t one_line(char* text, std::size_t length) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        bool blank = c == '\r' || c == '\n' || c == ' ' || c == '\t';
        if (!blank) {
            text[out++] = c;
        } else if (out > 0 && text[out - 1] != ' ') {
            text[out++] = ' ';
        }
    }
    while (out > 0 && (text[out - 1] == ' ' || text[out - 1] == '.')) --out;
    return out;
}

}  // namespace

std::string message_of(int code) {
    char* text = nullptr;
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) message.assign(text, one_line(text, length));
    if (text != nullptr) ::LocalFree(text);
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

std::string message_of_errno(int value) {
    return std::strerror(value);
}

std::size_t out_of_memory_message(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         ERROR_NOT_ENOUGH_MEMORY, 0, buffer,
                         static_cast<DWORD>(std::min<std::size_t>(size, 0xFFFF)), nullptr);
    std::size_t kept = length > 0 ? one_line(buffer, length) : 0;
    if (kept == 0) {
        // The system could not give its text just now: the words it gives in English.
        static constexpr char fallback[] = "Not enough memory";
        kept = std::min(sizeof fallback - 1, size - 1);
        std::memcpy(buffer, fallback, kept);
    }
    buffer[kept] = 0;
    return kept;
}

}  // namespace platform
