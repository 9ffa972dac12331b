// Regular-file input on POSIX: one open, one fstat, the reads, one close.
#include "platform/file_input.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool native_from_wide(std::wstring_view wide, native_path& out) {
    out.clear();
    for (wchar_t unit : wide) {
        if (unit <= 0 || unit > 0xFF) return false;
        out.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
    }
    return true;
}

bool native_from_narrow(std::string_view narrow, native_path& out) {
    out.assign(narrow);
    return out.find('\0') == native_path::npos;
}

namespace {

// Whether a file system of type `type` (statfs's f_type) keeps its files on this machine's disks
// or in its memory. Overlay (a container's) lies over such file systems as a rule.
bool is_local_type(decltype(::statfs::f_type) type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// Whether `file`, on device `device`, is on a local file system (is_local_type): asked of the
// system once for each device a thread meets in a row.
bool on_local_file_system(int file, dev_t device) {
    thread_local bool known = false;
    thread_local dev_t known_device{};
    thread_local bool known_local = false;
    if (!known || device != known_device) {
        struct ::statfs fs {};
        if (::fstatfs(file, &fs) != 0) return false;
        known = true;
        known_device = device;
        known_local = is_local_type(fs.f_type);
    }
    return known_local;
}

bool stat_regular_file(file_id file, struct ::stat& st) {
    return ::fstat(static_cast<int>(file), &st) == 0 && S_ISREG(st.st_mode);
}

// is_regular_file, with what else the open tells of the file.
bool regular_file_facts(file_id file, opened_file& opened) {
    struct ::stat st {};
    if (!stat_regular_file(file, st)) return false;
    opened.size = st.st_size;
    opened.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    opened.local_file_system = on_local_file_system(static_cast<int>(file), st.st_dev);
    return true;
}

}  // namespace

bool is_regular_file(file_id file, std::int64_t& size) {
    struct ::stat st {};
    if (!stat_regular_file(file, st)) return false;
    size = st.st_size;
    return true;
}

namespace {

// True when `path` names a regular file (a link counts as its target). Leaves errno alone.
bool names_regular_file(const char* path) {
    int saved = errno;
    struct ::stat st {};
    bool regular = ::fstatat(AT_FDCWD, path, &st, 0) == 0 && S_ISREG(st.st_mode);
    errno = saved;
    return regular;
}

}  // namespace

bool is_resource_error(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM;
}

open_status open_regular_file(const char* path, opened_file& opened, int& error) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A link is opened only once a look at what it names says it is a regular file: an open of a
    // FIFO would let a writer waiting there go on (and then die of SIGPIPE at our close), and a
    // device may act at each open. What is not a link opens at once, as the listing said it is
    // a file; the check below catches one replaced since.
    int fd = ::open(path, flags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        if (!names_regular_file(path)) return open_status::not_a_file;
        fd = ::open(path, flags);
    }
    if (fd < 0 && errno == EWOULDBLOCK && names_regular_file(path)) {
        // A regular file under a lease (a file server's): the open waits for the holder to let go,
        // as every other reader's does.
        fd = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        // Out of descriptors or memory fails only what would have been counted.
        error = errno;
        if (!is_resource_error(error) || !names_regular_file(path)) return open_status::not_a_file;
        return open_status::failed;
    }
    if (!regular_file_facts(fd, opened)) {
        ::close(fd);
        return open_status::not_a_file;
    }
    opened.file = fd;
    return open_status::opened;
}

std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

std::ptrdiff_t read_file_if_cached(file_id file, char* buffer, std::size_t size) {
    iovec into{buffer, size};
    for (;;) {
        // Offset -1: from the read position, which moves on, as with read.
        ssize_t n = ::preadv2(static_cast<int>(file), &into, 1, -1, RWF_NOWAIT);
        if (n >= 0) return n;
        if (errno == EAGAIN) return not_cached;
        // A kernel without the flag (EINVAL) or a file system without it (EOPNOTSUPP, as FUSE
        // and NFS may be), or no such call at all.
        if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return cannot_tell;
        if (errno != EINTR) return -errno;
    }
}

std::ptrdiff_t read_file_at(file_id file, char* buffer, std::size_t size, std::int64_t offset) {
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(file), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

bool can_seek(file_id file) {
    return ::lseek(static_cast<int>(file), 0, SEEK_CUR) != -1;
}

void advise_sequential(file_id file) {
    // The kernel doubles the file's read-ahead, as for cat; advice it cannot take changes nothing.
    ::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void advise_no_read_ahead(file_id file) {
    ::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_RANDOM);
}

std::int64_t data_from(file_id file, std::int64_t offset, std::int64_t end) {
    const int fd = static_cast<int>(file);
    // Only read at offsets: moving the read position here disturbs no reader. SEEK_DATA alone: a
    // SEEK_HOLE walks the data that follows (on tmpfs, page by page under the file's lock).
    off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        // EINVAL: a file system that reports no holes, nor lets the generic answer through.
        if (errno != ENXIO) return offset;
        // No data from `offset` on: a hole to the file's present end (or `offset` is past it).
        struct ::stat st {};
        if (::fstat(fd, &st) != 0) return offset;
        data = st.st_size;
    }
    return std::clamp<std::int64_t>(data, offset, end);
}

open_status open_reader(file_id first, file_id& reader, int&) {
    reader = first;
    return open_status::opened;
}

void close_reader(file_id, file_id) {}

void close_file(file_id file) {
    ::close(static_cast<int>(file));
}

}  // namespace platform
