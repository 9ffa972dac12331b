// A POSIX file-input layer under the Windows text-mode rule (0x1A ends the text), for the counter.
//
// Files are read with plain open, read and lseek; nothing is mapped and there is no queue, as on
// Windows, so the counting rules of the Windows build run on every build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_input.h"
#include "platform/mapped_count.h"

namespace platform {

const bool opens_by_search_path = false;
const bool ctrl_z_ends_text = true;
const bool maps_files = false;

mapped count_mapped(file_id, std::int64_t, std::size_t, count_kernel, std::size_t&, long&) {
    return mapped::unavailable;
}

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

bool is_regular_file(file_id file, std::int64_t& size) {
    struct ::stat st {};
    if (::fstat(static_cast<int>(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    return true;
}

bool is_resource_error(int code) {
    return code == EMFILE || code == ENFILE || code == ENOMEM;
}

open_status open_regular_file(const path_char* path, file_id& file, std::int64_t& size,
                              int& error) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return is_resource_error(error) ? open_status::failed : open_status::not_a_file;
    }
    if (!is_regular_file(fd, size)) {
        ::close(fd);
        return open_status::not_a_file;
    }
    file = fd;
    return open_status::opened;
}

std::ptrdiff_t read_file(file_id file, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, size);
        if (n >= 0) return n;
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

int seek_file(file_id file, std::int64_t offset) {
    if (::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) == offset) return 0;
    return errno != 0 ? errno : EIO;
}

void close_file(file_id file) {
    ::close(static_cast<int>(file));
}

}  // namespace platform
