// Standard input's buffer over read(2) of descriptor 0, waiting with poll where it does not block.
#include "platform/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace platform {

namespace {

long read_standard_input(char* data, std::size_t size, int& error) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, data, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Input, its end (POLLHUP) and an error all end the wait; the read then tells which.
            struct pollfd wanted {
                STDIN_FILENO, POLLIN, 0
            };
            if (::poll(&wanted, 1, -1) >= 0 || errno == EINTR || errno == EAGAIN) continue;
        }
        error = errno;
        return -1;
    }
}

}  // namespace

InputBuffer& standard_input(InputFailed failed) {
    alignas(InputBuffer) static unsigned char storage[sizeof(InputBuffer)];
    static InputBuffer* buffer = new (storage) InputBuffer(read_standard_input, false, failed);
    return *buffer;
}

}  // namespace platform
