// Keeping the standard streams' descriptors on POSIX (closed ones get /dev/null, the wrong way
// round), and standard output's buffer over write(2).
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/ending_signals.h"

namespace platform {

void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the open takes exactly this one.
        int taken = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (taken != fd && taken >= 0) ::close(taken);
    }
}

}  // namespace platform

namespace platform {

namespace {

// The line is taken as open before the bytes go out, so that an ending signal that comes once
// they show (a key pressed at the prompt they end in) finds it so; a signal in between ends a line
// that holds nothing yet, which costs an empty one.
long write_standard_output(const char* data, std::size_t size) {
    if (size > 0) output_line_open(data[size - 1] != '\n');
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written > 0 && static_cast<std::size_t>(written) < size) {
        output_line_open(data[written - 1] != '\n');
    }
    return static_cast<long>(written);
}

}  // namespace

OutputBuffer& standard_output() {
    alignas(OutputBuffer) static unsigned char storage[sizeof(OutputBuffer)];
    static OutputBuffer* buffer = new (storage) OutputBuffer(write_standard_output, false);
    return *buffer;
}

}  // namespace platform
