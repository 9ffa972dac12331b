// The system errors on Windows: Win32 codes, their messages as Wine's FormatMessage words them in
// English (its final period and CR LF dropped), and the errno value each gives as exit status.
#include <windows.h>

#include <cerrno>

#include "tests/support/system_errors.h"

namespace testing_support {

namespace {

// Holds the expected message and exit status for each Win32 code in a constant array, handed out
// as a span that stays valid because the array has static storage. A run-time probe for Wine then
// tells message_for whether the listed wording can be compared literally. The macro fills a row's
// first two fields from one token: # takes its argument unexpanded, so LC_CODE(ERROR_CRC) gives
// the string "ERROR_CRC" followed by the numeric code.
#define LC_CODE(name) #name, name

// Keep one row per code, since find returns the first match. Different codes may share a message
// and status, as the two disk-full rows do.
const SystemError table[] = {
    {LC_CODE(ERROR_FILE_NOT_FOUND), "File not found", ENOENT, true},
    {LC_CODE(ERROR_PATH_NOT_FOUND), "Path not found", ENOENT, true},
    {LC_CODE(ERROR_TOO_MANY_OPEN_FILES), "Too many open files", EMFILE, true},
    {LC_CODE(ERROR_ACCESS_DENIED), "Access denied", EACCES, true},
    {LC_CODE(ERROR_DIRECTORY), "Directory name invalid", EIO, true},
    {LC_CODE(ERROR_CANT_RESOLVE_FILENAME), "The filename cannot be resolved", EIO, true},
    {LC_CODE(ERROR_FILENAME_EXCED_RANGE), "File name is too long", EIO, true},
    {LC_CODE(ERROR_INVALID_NAME), "Invalid name", EIO, true},
    {LC_CODE(ERROR_NOT_ENOUGH_MEMORY), "Not enough memory", ENOMEM, true},
    {LC_CODE(ERROR_OUTOFMEMORY), "Out of memory", ENOMEM, true},
    {LC_CODE(ERROR_NOT_READY), "Not ready", EIO, true},
    {LC_CODE(ERROR_BAD_COMMAND), "Bad command", EIO, true},
    {LC_CODE(ERROR_CRC), "CRC error", EIO, true},
    {LC_CODE(ERROR_BAD_LENGTH), "Bad length", EIO, true},
    {LC_CODE(ERROR_SECTOR_NOT_FOUND), "Sector not found", EIO, true},
    {LC_CODE(ERROR_READ_FAULT), "Read fault", EIO, true},
    {LC_CODE(ERROR_GEN_FAILURE), "General failure", EIO, true},
    {LC_CODE(ERROR_SHARING_VIOLATION), "Sharing violation", EACCES, true},
    {LC_CODE(ERROR_LOCK_VIOLATION), "Lock violation", EACCES, true},
    {LC_CODE(ERROR_HANDLE_DISK_FULL), "Disk full", ENOSPC, true},
    {LC_CODE(ERROR_NETNAME_DELETED), "Network name deleted", EIO, true},
    {LC_CODE(ERROR_DISK_FULL), "Disk full", ENOSPC, true},
    {LC_CODE(ERROR_IO_DEVICE), "I/O device error", EIO, true},
    {LC_CODE(ERROR_DEVICE_NOT_CONNECTED), "The device is not connected", EIO, true},
    {LC_CODE(ERROR_NO_SYSTEM_RESOURCES), "No system resources", ENOMEM, true},
    {LC_CODE(ERROR_NONPAGED_SYSTEM_RESOURCES), "No non-paged system resources", ENOMEM, true},
    {LC_CODE(ERROR_PAGED_SYSTEM_RESOURCES), "No paged system resources", ENOMEM, true},
    // No system message: the program says which code it was.
    {"an unknown code", 0x12345678, "error 305419896", EIO, false},
};

#undef LC_CODE

}  // namespace

std::span<const SystemError> system_errors() {
    return table;
}

bool messages_as_listed() {
    // Wine's ntdll exports wine_get_version and Windows' own does not, so finding the symbol
    // identifies Wine. GetModuleHandleW adds no reference, so there is nothing to free.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
