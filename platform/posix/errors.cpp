// Error codes on POSIX: errno values, their own exit status, and strerror's message.
#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

int status_of(int code) {
    return code;
}

std::string message_of(int code) {
    return std::strerror(code);
}

std::string message_of_errno(int value) {
    return message_of(value);
}

std::size_t out_of_memory_message(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    // The C library's own text for a value it knows: nothing is allocated for it.
    const char* text = std::strerror(ENOMEM);
    std::size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return length;
}

}  // namespace platform
