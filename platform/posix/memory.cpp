// The memory this process may fill on Linux: its memory cgroups' limits and MemAvailable.
#include "platform/memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <initializer_list>

namespace platform {

namespace {

// Up to `most` bytes of the file at `path` (a small file of /proc or /sys, which gives all it holds
// in one read where it fits) into `into`; nothing where it does not open. Allocates nothing: a
// worker may ask.
std::string_view read_small(const char* path, char* into, std::size_t most) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t n = 0;
    do {
        n = ::read(fd, into, most);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return {into, n > 0 ? static_cast<std::size_t>(n) : 0};
}

// The number at the start of `text` (a limit file's: digits, or "max"); -1 for anything else.
std::int64_t limit_in(std::string_view text) {
    std::int64_t value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end != text.data() ? value : -1;
}

// True when `list`, names separated by commas, holds `name`.
bool lists(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (list.substr(0, comma) == name) return true;
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

// A path made of parts in a buffer of its own; a path too long for it is empty.
class PathBuffer {
  public:
    const char* of(std::initializer_list<std::string_view> parts) {
        std::size_t at = 0;
        for (std::string_view part : parts) {
            if (part.size() >= sizeof text_ - at) return "";
            part.copy(text_ + at, part.size());
            at += part.size();
        }
        text_[at] = '\0';
        return text_;
    }

  private:
    char text_[4096];
};

// True when the list of process ids at `path` (a cgroup.procs, one id a line, of any length)
// holds `pid`; false where it does not open.
bool lists_process(const char* path, long pid) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    long id = 0;
    char text[512];
    for (;;) {
        const ssize_t n = ::read(fd, text, sizeof text);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                id = id * 10 + (text[i] - '0');
            } else {
                found = id == pid;
                id = 0;
            }
        }
        if (found) break;
    }
    ::close(fd);
    return found || id == pid;
}

// cgroup_memory_limit's, with nothing allocated.
std::int64_t least_limit(std::string_view membership, std::string_view root) {
    std::int64_t least = -1;
    PathBuffer path;
    auto take = [&](std::initializer_list<std::string_view> parts) {
        char text[64];
        const std::int64_t limit = limit_in(read_small(path.of(parts), text, sizeof text));
        if (limit >= 0 && (least < 0 || limit < least)) least = limit;
    };
    // A group whose directory here does not list this process is not the group it is in: in a
    // cgroup namespace /proc/self/cgroup names groups from the namespace's root while the
    // hierarchy mounted here may show another's, whose root says "no limit" where the process's
    // group has one. Such a limit, there but not to be read, is taken as small.
    const long pid = static_cast<long>(::getpid());
    bool unseen = false;
    auto own = [&](std::initializer_list<std::string_view> parts) {
        if (!lists_process(path.of(parts), pid)) unseen = true;
    };
    auto has_memory = [&](std::initializer_list<std::string_view> parts) {
        char text[256];
        std::string_view controllers = read_small(path.of(parts), text, sizeof text);
        while (!controllers.empty()) {
            const std::size_t space =
                std::min(controllers.find_first_of(" \n"), controllers.size());
            if (controllers.substr(0, space) == "memory") return true;
            controllers.remove_prefix(std::min(space + 1, controllers.size()));
        }
        return false;
    };
    // Each line: hierarchy id, controllers, the group's path ("0::/path" is the v2 one).
    while (!membership.empty()) {
        const std::size_t newline = std::min(membership.find('\n'), membership.size());
        const std::string_view line = membership.substr(0, newline);
        membership.remove_prefix(std::min(newline + 1, membership.size()));
        const std::size_t first = line.find(':');
        const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
        if (second == line.npos || line.size() <= second + 1 || line[second + 1] != '/') continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = line.substr(0, first) == "0" && controllers.empty();
        if (!v2 && !lists(controllers, "memory")) continue;
        std::string_view group = line.substr(second + 1);
        if (v2) {
            for (std::string_view base : {"", "/unified"}) {
                if (has_memory({root, base, "/cgroup.controllers"})) {
                    own({root, base, group == "/" ? "" : group, "/cgroup.procs"});
                }
            }
        } else {
            own({root, "/memory", group == "/" ? "" : group, "/cgroup.procs"});
        }
        // The group and every group above it, whose limits hold for it too.
        for (;;) {
            const std::string_view below = group == "/" ? "" : group;
            if (v2) {
                for (std::string_view base : {"", "/unified"}) {
                    take({root, base, below, "/memory.max"});
                    take({root, base, below, "/memory.high"});
                }
            } else {
                take({root, "/memory", below, "/memory.limit_in_bytes"});
            }
            if (group == "/") break;
            group = group.substr(0, std::max<std::size_t>(group.rfind('/'), 1));
        }
    }
    if (unseen && (least < 0 || unreadable_limit < least)) least = unreadable_limit;
    return least;
}

std::int64_t memory_now() {
    char membership[4096];
    std::int64_t least = least_limit(read_small("/proc/self/cgroup", membership, sizeof membership),
                                     "/sys/fs/cgroup");
    char text[8192];
    const std::string_view info = read_small("/proc/meminfo", text, sizeof text);
    const std::size_t at = info.find("MemAvailable:");
    if (at != std::string::npos) {
        std::string_view rest = info.substr(at + std::strlen("MemAvailable:"));
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const std::int64_t kib = limit_in(rest);
        if (kib >= 0 && (least < 0 || kib * 1024 < least)) least = kib * 1024;
    }
    return least;
}

}  // namespace

std::int64_t cgroup_memory_limit(std::string_view membership, const std::string& root) {
    return least_limit(membership, root);
}

std::int64_t memory_to_fill() {
    // Asked again at most every memory_asked_again: a few small files of /proc and /sys each
    // time. Threads that ask at once may each read them; any answer of that long ago will do.
    static std::atomic<std::int64_t> memory{-1};
    static std::atomic<std::int64_t> asked_at{-1};  // steady clock, nanoseconds
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t at = asked_at.load(std::memory_order_acquire);
    if (at < 0 || now - at >= memory_asked_again.count()) {
        memory.store(memory_now(), std::memory_order_relaxed);
        asked_at.store(now, std::memory_order_release);
    }
    return memory.load(std::memory_order_relaxed);
}

}  // namespace platform
