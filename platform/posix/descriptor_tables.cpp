// Descriptor tables of a thread's own on Linux: close_range(CLOSE_RANGE_UNSHARE) makes one, and
// another thread takes a duplicate of a descriptor in it through a pidfd of its thread.
//
// A thread's table is named by its thread id; the common one by 0, reached through the process's
// first thread. A table of one's own also makes every descriptor look-up of the thread a lock-free
// one, where a common table's opens and closes take a lock that all threads contend for.
#include "platform/descriptor_tables.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr unsigned close_range_unshare = 2;  // CLOSE_RANGE_UNSHARE
constexpr unsigned pidfd_thread = 0x80;      // PIDFD_THREAD (O_EXCL): a pidfd of one thread

thread_local descriptor_table own = common_table;

// A pidfd of a thread of `table`; -1 with errno set when there is none.
int pidfd_of(descriptor_table table) {
    if (table == common_table) return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0u));
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(table), pidfd_thread));
}

// A duplicate, in the calling thread's table, of descriptor `fd` of `table`; -1 with errno set.
// The pidfd is closed at once: nothing is left open in either table.
int duplicate(descriptor_table table, int fd) {
    const int pidfd = pidfd_of(table);
    if (pidfd < 0) return -1;
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0u));
    const int saved = errno;
    ::close(pidfd);
    errno = saved;
    return copy;
}

bool probe() {
    // A thread pidfd of this thread, and a duplicate taken through it of a descriptor it holds.
    const int pidfd = static_cast<int>(
        ::syscall(SYS_pidfd_open, static_cast<pid_t>(::syscall(SYS_gettid)), pidfd_thread));
    if (pidfd < 0) return false;
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, pidfd, 0u));
    ::close(pidfd);
    if (copy < 0) return false;
    ::close(copy);
    return true;
}

}  // namespace

bool own_tables_possible() {
    static const bool possible = probe();
    return possible;
}

descriptor_table take_own_table() {
    if (own != common_table) return own;
    // Only the standard streams are kept: what the other threads hold open stays theirs alone.
    if (!own_tables_possible() || ::syscall(SYS_close_range, 3u, ~0u, close_range_unshare) != 0) {
        return common_table;
    }
    own = static_cast<descriptor_table>(::syscall(SYS_gettid));
    return own;
}

descriptor_table this_thread_table() {
    return own;
}

open_status borrow_handle(file_id file, descriptor_table table, file_id& handle, int& error) {
    if (table == own) {
        handle = file;
        return open_status::opened;
    }
    const int copy = duplicate(table, static_cast<int>(file));
    if (copy < 0) {
        error = errno;
        return open_status::failed;
    }
    handle = copy;
    return open_status::opened;
}

void return_handle(file_id, descriptor_table table, file_id handle) {
    if (table != own) ::close(static_cast<int>(handle));
}

}  // namespace platform
