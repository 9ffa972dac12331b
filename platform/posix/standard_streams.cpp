// Keeping the standard streams' descriptors on POSIX: closed ones get /dev/null, the wrong way
// round.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
