// The system errors on POSIX: errno values, strerror's messages as glibc words them, and each
// value its own exit status.
#include <cerrno>

#include "tests/support/system_errors.h"

namespace testing_support {

namespace {

const SystemError table[] = {
    {"ENOENT", ENOENT, "No such file or directory", ENOENT, true},
    {"EIO", EIO, "Input/output error", EIO, true},
    {"ENOMEM", ENOMEM, "Cannot allocate memory", ENOMEM, true},
    {"EACCES", EACCES, "Permission denied", EACCES, true},
    {"ENOTDIR", ENOTDIR, "Not a directory", ENOTDIR, true},
    {"ELOOP", ELOOP, "Too many levels of symbolic links", ELOOP, true},
    {"ENAMETOOLONG", ENAMETOOLONG, "File name too long", ENAMETOOLONG, true},
    {"EINVAL", EINVAL, "Invalid argument", EINVAL, true},
    {"ENFILE", ENFILE, "Too many open files in system", ENFILE, true},
    {"EMFILE", EMFILE, "Too many open files", EMFILE, true},
    {"ENOSPC", ENOSPC, "No space left on device", ENOSPC, true},
    {"ESTALE", ESTALE, "Stale file handle", ESTALE, true},
    {"an unknown code", 0x12345678, "Unknown error 305419896", 0x12345678, true},
};

}  // namespace

std::span<const SystemError> system_errors() {
    return table;
}

bool messages_as_listed() {
    return true;
}

}  // namespace testing_support
