// Regular-file input on Windows: a look at the entry without data access, the open for reading
// through it (ReOpenFile) sharing read, write and delete, ReadFile, CloseHandle;
// and the readers of shared files, one reopened handle per thread per file, kept for its windows.
#include "platform/file_input.h"

#include <stdlib.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "platform/win32_search.h"

namespace platform {

bool is_regular_file(file_id file, std::int64_t& size) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER bytes{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &bytes)) return false;
    size = bytes.QuadPart;
    return true;
}

bool native_from_wide(std::wstring_view wide, native_path& out) {
    out.assign(wide);
    return out.find(L'\0') == native_path::npos;
}

bool native_from_narrow(std::string_view narrow, native_path& out) {
    // The same conversion as the directory stream's, so listed names open as listed.
    out.assign(narrow.size() + 1, L'\0');
    std::string text(narrow);
    std::size_t converted = 0;
    if (text.find('\0') != std::string::npos ||
        ::mbstowcs_s(&converted, out.data(), out.size(), text.c_str(), text.size()) != 0) {
        return false;
    }
    out.resize(converted > 0 ? converted - 1 : 0);
    return true;
}

bool is_resource_error(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
            return true;
        default:
            return false;
    }
}

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The result of a failed open. A file that is there but cannot be read now fails, with its
// reason: for want of handles or memory, and where another program holds it open without sharing
// reading (ERROR_SHARING_VIOLATION) or has locked it (ERROR_LOCK_VIOLATION), as a read error does.
// What CreateFileW gives otherwise for an entry the listing showed names no file to read, and is
// passed over as on POSIX: gone since the listing (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_DELETE_PENDING), no permission to read, or a directory (ERROR_ACCESS_DENIED), a name the
// system does not take (ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE), a busy pipe
// (ERROR_PIPE_BUSY), a link that leads nowhere (ERROR_CANT_ACCESS_FILE,
// ERROR_CANT_RESOLVE_FILENAME).
open_status refused(int& error) {
    DWORD code = ::GetLastError();
    error = static_cast<int>(code);
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    return held || is_resource_error(error) ? open_status::failed : open_status::not_a_file;
}

}  // namespace

namespace {

// True for the reparse tags of entries that are no file (a socket, and the FIFOs and devices Linux
// programs keep on NTFS), which the listing refuses too: an entry swapped for one since is looked
// at here.
bool no_file_tag(DWORD tag) {
    switch (tag) {
        case reparse_tag_socket:
        case reparse_tag_fifo:
        case reparse_tag_char:
        case reparse_tag_block:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {

// Whether the volume of `handle` keeps its files on this machine's disks with a record of its
// holes that is known right (NTFS, ReFS): not so a network share or another file system.
bool on_local_file_system(HANDLE handle) {
    wchar_t name[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                         MAX_PATH + 1)) {
        return false;
    }
    const std::wstring_view type(name);
    return type == L"NTFS" || type == L"ReFS";
}

}  // namespace

open_status open_regular_file(const path_char* path, opened_file& opened, int& error) {
    // First a look at the entry itself: no data access, and a link not followed
    // (FILE_FLAG_OPEN_REPARSE_POINT), so the open reaches the listed directory's file system
    // alone, never a device or a pipe's server; a directory opens too (backup semantics), to be
    // told apart below.
    HANDLE look = ::CreateFileW(path, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look == INVALID_HANDLE_VALUE) return refused(error);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (::GetFileType(look) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(look, FileAttributeTagInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         no_file_tag(info.ReparseTag))) {
        ::CloseHandle(look);
        return open_status::not_a_file;
    }
    // Sharing delete as well: a program that holds its file with delete access (or to be deleted
    // on close) lets others read it only so.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The very file looked at, whatever its name names by now.
        handle = ::ReOpenFile(look, GENERIC_READ, share_all, FILE_FLAG_SEQUENTIAL_SCAN);
    } else {
        // A link, or a file a filter serves (deduplicated, compressed, kept in the cloud), which
        // only an open through its name reads right: opened so, the link followed. What it names
        // is checked below; the open itself is the one that may reach a device a link names.
        handle = ::CreateFileW(path, GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    const open_status status =
        handle == INVALID_HANDLE_VALUE ? refused(error) : open_status::opened;
    ::CloseHandle(look);
    if (status != open_status::opened) return status;
    owned_file file(reinterpret_cast<file_id>(handle));
    // Only disk files: a name such as CON or a pipe would otherwise wait for input.
    if (!is_regular_file(file.get(), opened.size)) return open_status::not_a_file;
    // What the file system holds for it: less than its size for a sparse or compressed file.
    FILE_STANDARD_INFO standard{};
    opened.allocated =
        ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
            ? static_cast<std::int64_t>(standard.AllocationSize.QuadPart)
            : -1;
    opened.local_file_system = on_local_file_system(handle);
    opened.file = file.release();
    return open_status::opened;
}

std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size) {
    DWORD got = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return -static_cast<std::ptrdiff_t>(code != 0 ? code : ERROR_READ_FAULT);
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_file_if_cached(file_id, char*, std::size_t) {
    // ReadFile says nothing of the cache before it waits: every file is read as it comes.
    return cannot_tell;
}

std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset) {
    DWORD got = 0;
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    if (!::ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, &at)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return -static_cast<std::ptrdiff_t>(code != 0 ? code : ERROR_READ_FAULT);
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool can_seek(file_id file) {
    // A disk file can; the type is asked again in case a handle of another kind comes here.
    return ::GetFileType(reinterpret_cast<HANDLE>(file)) == FILE_TYPE_DISK;
}

namespace {

// The readers of shared files. The system runs the reads of one synchronous handle one at a time,
// so each thread reads a shared file through a handle of its own; and it keeps that handle for
// every window it reads of the file, since the cache manager's read-ahead follows one file object
// (a new one per window would start each window cold), until the file itself is closed. A fixed
// table under a slim lock: nothing is allocated on a worker; when it is full, a reader serves one
// window only, as it comes.
struct Reader {
    file_id first = 0;
    DWORD thread = 0;
    HANDLE handle = nullptr;  // nullptr: a free slot
    bool reading = false;     // lent out between open_reader and close_reader
};
constexpr std::size_t reader_slots = 256;  // 16 shared files at once by 8 workers and the caller
SRWLOCK readers_lock = SRWLOCK_INIT;
std::array<Reader, reader_slots> readers;
std::atomic<std::size_t> readers_kept{0};  // slots in use; read unlocked only to skip the search

class ReadersLocked {
  public:
    ReadersLocked() { ::AcquireSRWLockExclusive(&readers_lock); }
    ~ReadersLocked() { ::ReleaseSRWLockExclusive(&readers_lock); }
    ReadersLocked(const ReadersLocked&) = delete;
    ReadersLocked& operator=(const ReadersLocked&) = delete;
};

}  // namespace
void advise_sequential(file_id) {
    // Opened with FILE_FLAG_SEQUENTIAL_SCAN: the cache manager reads ahead further already.
}

void advise_no_read_ahead(file_id) {}

std::int64_t data_from(file_id file, std::int64_t offset, std::int64_t end) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return offset;
    const std::int64_t stop = std::min(end, static_cast<std::int64_t>(size.QuadPart));
    if (offset >= stop) return offset;
    // The allocated ranges that meet [offset, stop), in order; the first is enough. A file that
    // is not sparse reports the whole range; a range that holds none is a hole, which reads as
    // zeros. ERROR_MORE_DATA: more ranges than the one asked for, which is there all the same.
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = offset;
    query.Length.QuadPart = stop - offset;
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD got = 0;
    if (!::DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &first,
                           sizeof first, &got, nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA) {
        return offset;  // a file system that keeps no such record (FAT, some network shares)
    }
    if (got < sizeof first) return stop;
    return std::clamp<std::int64_t>(first.FileOffset.QuadPart, offset, stop);
}

open_status open_reader(file_id first, file_id& reader, int& error) {
    const DWORD thread = ::GetCurrentThreadId();
    if (readers_kept.load(std::memory_order_relaxed) > 0) {
        ReadersLocked locked;
        for (Reader& r : readers) {
            if (r.handle != nullptr && r.first == first && r.thread == thread && !r.reading) {
                r.reading = true;
                reader = reinterpret_cast<file_id>(r.handle);
                return open_status::opened;
            }
        }
    }
    // Each window is read from its start to its end: the cache manager reads ahead for it.
    HANDLE handle = ::ReOpenFile(reinterpret_cast<HANDLE>(first), GENERIC_READ, share_all,
                                 FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (is_resource_error(static_cast<int>(code))) {
            error = static_cast<int>(code);
            return open_status::failed;
        }
        // A file that cannot be opened again (deleted while it is counted: a new open of a file
        // whose deletion is pending is refused) is still read through its first handle, one
        // read at a time.
        reader = first;
        return open_status::opened;
    }
    reader = reinterpret_cast<file_id>(handle);
    ReadersLocked locked;
    for (Reader& r : readers) {
        if (r.handle == nullptr) {
            r = Reader{first, thread, handle, true};
            readers_kept.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    return open_status::opened;
}

void close_reader(file_id first, file_id reader) {
    if (reader == first) return;
    {
        ReadersLocked locked;
        for (Reader& r : readers) {
            if (r.handle == reinterpret_cast<HANDLE>(reader) && r.first == first) {
                r.reading = false;  // kept for this thread's next window of the file
                return;
            }
        }
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(reader));  // not kept: the table was full
}

void close_file(file_id file) {
    // The file's kept readers go first, so that its handle's value is not reused while they are
    // found under it. A reader still lent out is only forgotten: close_reader then closes it.
    std::array<HANDLE, reader_slots> closing;
    std::size_t count = 0;
    if (readers_kept.load(std::memory_order_relaxed) > 0) {
        ReadersLocked locked;
        for (Reader& r : readers) {
            if (r.handle == nullptr || r.first != file) continue;
            if (!r.reading) closing[count++] = r.handle;
            r = Reader{};
            readers_kept.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    for (std::size_t k = 0; k < count; ++k) ::CloseHandle(closing[k]);
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace platform
