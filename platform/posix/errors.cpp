// Error codes on POSIX: errno values, their own exit status, and strerror's message.
#include "platform/errors.h"

#include <cstring>

namespace platform {

int status_of(int code) {
    return code;
}

std::string message_of(int code) {
    return std::strerror(code);
}

}  // namespace platform
