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

// The most one WriteFile carries. A console's WriteFile goes through WriteConsole, whose text was
// documented to go through a 64 KiB heap shared by the process (larger writes failing with
// ERROR_NOT_ENOUGH_MEMORY, depending on that heap's use) before Windows 8; half of that is safe on
// every version. Files and pipes take it as well: a flush of up to 128 KiB is a few writes.
constexpr DWORD largest_write = 32 * 1024;

// One WriteFile a call, of at most largest_write bytes: the console draws that much at once.
long write_standard_output(const char* data, std::size_t size) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const DWORD chunk = size > largest_write ? largest_write : static_cast<DWORD>(size);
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
