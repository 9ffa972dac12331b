// Standard input's buffer over ReadFile of the standard input handle, in the C runtime's text
// mode (CR LF as one newline, 0x1A the end).
#include "platform/standard_input.h"

#include <windows.h>

#include <new>

namespace platform {

namespace {

long read_standard_input(char* data, std::size_t size, int& error) {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD got = 0;
    if (!::ReadFile(in, data, static_cast<DWORD>(size), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The writer of a pipe closed its end: the end of input, as for a file.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        error = static_cast<int>(code);
        return -1;
    }
    return static_cast<long>(got);
}

}  // namespace

InputBuffer& standard_input(InputFailed failed) {
    alignas(InputBuffer) static unsigned char storage[sizeof(InputBuffer)];
    static InputBuffer* buffer = new (storage) InputBuffer(read_standard_input, true, failed);
    return *buffer;
}

}  // namespace platform
