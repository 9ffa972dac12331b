// Test helper on Windows: holds a file open as another program would, until its input ends.
// Usage: hold_open exclusive FILE   (read and write access, no sharing at all)
//        hold_open shared FILE      (a live log: appends a line, shares reading and writing)
//        hold_open delete FILE      (read and delete access, sharing read, write and delete, as a
//                                    program holds a file it may remove or rename)
// Prints "ready" once the file is open.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    bool exclusive = std::strcmp(argv[1], "exclusive") == 0;
    bool deleting = std::strcmp(argv[1], "delete") == 0;
    DWORD access = deleting ? GENERIC_READ | DELETE : GENERIC_READ | GENERIC_WRITE;
    DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (deleting) share |= FILE_SHARE_DELETE;
    HANDLE file = ::CreateFileA(argv[2], access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    if (!exclusive && !deleting) {
        ::SetFilePointer(file, 0, nullptr, FILE_END);
        DWORD written = 0;
        if (!::WriteFile(file, "more\n", 5, &written, nullptr) || written != 5) return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    ::CloseHandle(file);
    return 0;
}
