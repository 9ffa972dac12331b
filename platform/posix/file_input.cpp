// Regular-file input on POSIX: a look at the file through O_PATH, the open for reading through
// that, the reads, one close.
#include "platform/file_input.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/descriptor_tables.h"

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

}  // namespace

bool is_regular_file(file_id file, std::int64_t& size) {
    struct ::stat st {};
    if (!stat_regular_file(file, st)) return false;
    size = st.st_size;
    return true;
}

bool is_resource_error(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM;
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

// A descriptor closed when it goes, unless it is let go.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

constexpr int read_flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;

// The common table's descriptors as a directory: /proc/self/fd, the process's first thread's,
// which never takes a table of its own. One for the process, opened at the first use and kept to
// the end; packed as (process << 32) | (descriptor + 1), 0 for none, as a child of fork must
// open its own (its copy names the parent's).
std::atomic<std::uint64_t> common_directory{0};

int common_descriptors_directory(pid_t process) {
    std::uint64_t now = common_directory.load(std::memory_order_acquire);
    for (;;) {
        if (now != 0 && static_cast<pid_t>(now >> 32) == process) {
            return static_cast<int>(now & 0xFFFFFFFFu) - 1;
        }
        const int fd = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        const std::uint64_t mine =
            (static_cast<std::uint64_t>(process) << 32) | static_cast<std::uint64_t>(fd + 1);
        if (common_directory.compare_exchange_strong(now, mine, std::memory_order_acq_rel)) {
            if (now != 0) ::close(static_cast<int>(now & 0xFFFFFFFFu) - 1);  // the parent's
            return fd;
        }
        ::close(fd);  // another thread's came first
    }
}

// A thread's own table's descriptors as a directory: its /proc/thread-self/fd, opened at its
// first use in that table (a worker takes its table before it opens anything), and gone with the
// table as the thread ends.
struct OwnDirectory {
    int fd = -1;
    descriptor_table table = common_table;
    pid_t process = 0;
};

thread_local OwnDirectory own_directory;

// The calling thread's descriptors as a directory of /proc, for openat: one descriptor for the
// process in the common table, one in each table of a thread's own. -1 with errno set where it
// cannot be opened.
int descriptors_directory() {
    const pid_t process = ::getpid();
    const descriptor_table table = this_thread_table();
    if (table == common_table) return common_descriptors_directory(process);
    OwnDirectory& own = own_directory;
    if (own.fd >= 0 && own.table == table && own.process == process) return own.fd;
    own.fd = ::open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    own.table = table;
    own.process = process;
    return own.fd;
}

// Opens for reading the file that `handle`, an O_PATH descriptor of the calling thread, is on,
// through its entry N in descriptors_directory(): the very file, whatever `path` names by now.
// (/proc/self/fd shows the descriptors of the process's first thread, whose table a worker with
// a table of its own does not share.) The file is known to be regular: the open waits only where
// a lease holds it, until the holder lets go, as every reader's open does. -1 with errno set
// when it fails.
//
// Where /proc is not mounted (ENOENT), `path` is opened again, without waiting (O_NONBLOCK), and
// kept only if it is still the file `st` describes: the one race this cannot shut is an entry
// swapped for a FIFO or a device between the look and this open, which is then opened, if closed
// again at once. The system offers no other way to open a file by a descriptor of it.
//
// The cost: one path walk a file, one step in /proc, an openat and a close more than one open.
// Measured 2027-01-05 (shared, loaded machine, CPUs 7-14, bench/interleave.c, eight sets of
// interleaved rounds, ratios per round): 100,000 small files warm take 1.38-1.59 times as long as
// with one open (0.76-0.86 x rg -c, from 0.46-0.55), against 1.52-1.96 times (0.94-1.00 x rg)
// through the path /proc/thread-self/fd/N, a walk through /proc's thread-self link at each open;
// 1,000 files 1.15-1.33 times (0.50-0.67 x rg, from 0.42-0.50), against 1.21-1.50 times. Open,
// read and close alone, one thread on one CPU: 6.2-6.8 us a file, against 3.6-3.9 us with one
// open and 7.9-8.2 us through the path.
int open_for_reading(int handle, const char* path, const struct ::stat& st) {
    const int directory = descriptors_directory();
    if (directory >= 0) {
        char name[16];
        *std::to_chars(name, name + sizeof name - 1, handle).ptr = '\0';
        return ::openat(directory, name, read_flags);
    }
    if (errno != ENOENT) return -1;
    int again = ::open(path, read_flags | O_NONBLOCK);
    if (again < 0 && errno == EWOULDBLOCK && names_regular_file(path)) {
        again = ::open(path, read_flags);  // under a lease
    }
    if (again < 0) return -1;
    struct ::stat now {};
    if (::fstat(again, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        ::close(again);
        errno = ENOENT;
        return -1;
    }
    return again;
}

// What `path` is open on for a failure `error`: failed for want of descriptors or memory where it
// names a regular file, else not a file.
open_status failure(const char* path, int error, bool regular) {
    const bool counted = regular || names_regular_file(path);
    return is_resource_error(error) && counted ? open_status::failed : open_status::not_a_file;
}

}  // namespace

open_status open_regular_file(const char* path, opened_file& opened, int& error) {
    // O_PATH opens no FIFO and no device and runs no driver: the type is learnt from the file
    // itself before anything opens it for reading. A writer waiting at a FIFO would otherwise go
    // on (and die of SIGPIPE at our close), and a device may act at each open. A link is followed,
    // and counts as what it names.
    const Descriptor handle(::open(path, O_PATH | O_CLOEXEC));
    if (handle.get() < 0) {
        // Out of descriptors or memory fails only what would have been counted.
        error = errno;
        return failure(path, error, false);
    }
    struct ::stat st {};
    if (!stat_regular_file(handle.get(), st)) return open_status::not_a_file;
    const int fd = open_for_reading(handle.get(), path, st);
    if (fd < 0) {
        error = errno;
        return failure(path, error, true);
    }
    opened.file = fd;
    opened.size = st.st_size;
    opened.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    opened.local_file_system = on_local_file_system(fd, st.st_dev);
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
