// Reading regular files for the line count: the platform's open, read, seek and close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "path_types.h"  // this side's own: platform/posix/ or platform/windows/

namespace platform {

using file_id = std::intptr_t;
using native_path = std::basic_string<path_char>;

// The path to open a file by, from the wide path the directory search formed: the same units on
// Windows, one byte a unit on POSIX. False when a unit has no such form.
bool native_from_wide(std::wstring_view wide, native_path& out);

// The path to open a file by, from a narrow path: converted as the directory stream converts
// names on Windows, the same bytes on POSIX. False when it does not convert.
bool native_from_narrow(std::string_view narrow, native_path& out);

// True where a listed file is opened through the directory as it was searched (native_from_wide
// of the stream's entry path: on Windows, the extended-length form, which has no length limit and
// needs no normalising); false where the path as reported opens the same file (POSIX, where a
// relative path is also the shorter walk).
extern const bool opens_by_search_path;

// True where the text of a file ends at its first 0x1A byte (the Windows text-mode rule).
extern const bool ctrl_z_ends_text;

enum class open_status {
    opened,      // the file is open: `opened` holds it
    not_a_file,  // missing, unreadable, a directory, FIFO, socket or device, a bad link
    failed,      // the system could not open it for want of descriptors or memory: `error`
};

// A regular file open for reading, and its size at the open.
struct opened_file {
    file_id file{};
    std::int64_t size = 0;
    std::int64_t allocated = -1;  // bytes the file system holds for it; -1: not told
    // On a file system of this machine's own disks or memory (ext4, XFS, Btrfs, tmpfs...), where a
    // read of any size asks nothing of a server; false for FUSE, NFS, SMB and the like, and where
    // not told.
    bool local_file_system = false;
};

// Opens `path` for reading, in binary mode and sharing the file with other readers, writers and
// deleters, if it names a regular file (a link counts as its target). Nothing else is ever opened
// for reading, even where the entry is swapped for another between the listing and the open: the
// type is learnt from a handle that reads nothing and acts on nothing (Linux: O_PATH; Windows: a
// handle without data access), and the file is opened for reading through that handle. A file
// under a lease is opened waiting for the lease to break, as every reader's open is.
// `error` gets the error code (errors.h) when it failed.
open_status open_regular_file(const path_char* path, opened_file& opened, int& error);

// The descriptors an open holds beside the file it opens, at most: the look at the file while it
// opens, and a way in to the descriptors of the calling thread's table (POSIX: /proc/self/fd,
// one for the process, or a worker's own /proc/thread-self/fd in its own table), opened at the
// first open and kept.
inline constexpr unsigned descriptors_beside_an_open = 2;

// True for an error code of an open that failed for want of descriptors or memory (EMFILE,
// ENFILE, ENOMEM; ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY and the like on Windows):
// the failure of the run, not of the file.
bool is_resource_error(int code);

// True when `file`, opened elsewhere, is a regular file; `size` gets its size.
bool is_regular_file(file_id file, std::int64_t& size);

// Reads up to `size` bytes. Returns the number read, 0 at the end, or minus the error code of a
// read error (errors.h).
std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size);

// What read_file_if_cached returns when the bytes are not in memory yet (the system has begun to
// read them in), and when it cannot tell without waiting (the system or the file system offers no
// such read).
inline constexpr std::ptrdiff_t not_cached = -0x7FFFFFFF;
inline constexpr std::ptrdiff_t cannot_tell = -0x7FFFFFFE;

// Reads up to `size` bytes from the read position, as read_file does, but only if they are in the
// page cache: never waits for the disk. Returns as read_file does, or not_cached, or cannot_tell.
std::ptrdiff_t read_file_if_cached(file_id file, char* buffer, std::size_t size);

// Reads up to `size` bytes at `offset` from the start, whatever the read position; several
// threads may read one file so at once. Returns as read_file does.
std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset);

// True when `file` can be read at any offset (not so a pipe-like file of some file systems).
bool can_seek(file_id file);

// Tells the system that `file` is to be read from its start to its end, so that it reads further
// ahead, as `cat` has it do: fewer and larger requests where each costs a round trip (FUSE, NFS,
// SMB). Nothing where the file was opened so already.
void advise_sequential(file_id file);

// Tells the system that `file` is read at offsets no read-ahead foresees, so that it reads no more
// than each read asks for. Nothing where the system reads ahead on its own terms (Windows).
void advise_no_read_ahead(file_id file);

// The first offset in [offset, end) at which `file`, read at offsets, may hold data: what lies
// before it is a hole, which reads as zeros. `end` where the range holds no data, or the file's
// present end if that comes first; `offset` itself where the system does not tell (no holes
// reported, or the query failed). One query of the file system, which looks no further than the
// data it finds. `offset` is at most `end`.
std::int64_t data_from(file_id file, std::int64_t offset, std::int64_t end);

// A handle for one thread's reads at offsets of `first`, a file open for reading: on Windows a
// handle of the calling thread's own to the same file (ReOpenFile: the system runs the reads of
// one synchronous handle one at a time, and a reopened handle names the same file without a second
// look-up), the same one for each of its windows of the file until `first` is closed, or `first`
// itself where the file can no longer be opened again (deleted while it is counted); on POSIX
// `first` itself, whose reads at offsets run side by side (and share the kernel's read-ahead).
// Returns opened, or failed (for want of descriptors or memory) with `error` set.
open_status open_reader(file_id first, file_id& reader, int& error);

// Gives back a handle open_reader gave for `first`: on Windows kept for the thread's next window of
// the file (on POSIX there is nothing to give back).
void close_reader(file_id first, file_id reader);

// Closes `file`, and on Windows the readers kept for it (one still lent out is closed when it is
// given back).
void close_file(file_id file);

// Owns an open file: closes it (close_file) as it goes, unless released first.
class owned_file {
  public:
    owned_file() = default;
    explicit owned_file(file_id file) : file_(file), held_(true) {}
    ~owned_file() {
        if (held_) close_file(file_);
    }
    owned_file(const owned_file&) = delete;
    owned_file& operator=(const owned_file&) = delete;
    owned_file(owned_file&& other) noexcept
        : file_(other.file_), held_(std::exchange(other.held_, false)) {}
    // Closes the file it owned, if any, and owns `other`'s.
    owned_file& operator=(owned_file&& other) noexcept {
        if (this != &other) {
            if (held_) close_file(file_);
            file_ = other.file_;
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    file_id get() const { return file_; }
    // The file, no longer owned.
    file_id release() {
        held_ = false;
        return file_;
    }

  private:
    file_id file_{};
    bool held_ = false;
};

}  // namespace platform
