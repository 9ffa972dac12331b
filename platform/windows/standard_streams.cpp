// Keeping the standard streams' descriptors on Windows (handles are never reused that way), and
// standard output's buffer over WriteFile, CR LF newlines, to a file and the console alike.
#include "platform/standard_streams.h"

#include <windows.h>

#include <cerrno>
#include <new>

#include "platform/errors.h"

namespace platform {

void keep_standard_descriptors() {}

namespace {

// One WriteFile a call: the console draws the whole text at once.
long write_standard_output(const char* data, std::size_t size) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(out, data, chunk, &written, nullptr)) {
        const DWORD code = ::GetLastError();
        errno =
            code == ERROR_INVALID_HANDLE || code == ERROR_ACCESS_DENIED ? EBADF : status_of(code);
        return -1;
    }
    return static_cast<long>(written);
}

}  // namespace

OutputBuffer& standard_output() {
    alignas(OutputBuffer) static unsigned char storage[sizeof(OutputBuffer)];
    static OutputBuffer* buffer = new (storage) OutputBuffer(write_standard_output, true);
    return *buffer;
}

}  // namespace platform
