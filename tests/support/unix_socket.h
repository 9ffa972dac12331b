// Test helper on POSIX: a listening Unix-domain socket at a path, as a server leaves one.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testing_support {

// Binds a socket to `path` and listens on it. Returns its descriptor, which the caller closes, or
// -1 when the path is too long or the socket cannot be made.
inline int listen_at(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sock, 1) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

}  // namespace testing_support
