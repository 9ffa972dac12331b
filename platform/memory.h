// The memory this process may fill: what sizes the reading of a file to the memory at hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The bytes of memory this process may fill (with the pages of a mapping, a read-ahead, the
// page cache a count brings in): on Linux the least of its memory cgroup limits (cgroup v2
// memory.max and memory.high, v1 memory.limit_in_bytes, of its own group and of every group
// above it) and the memory the system has available (MemAvailable); on Windows the physical
// memory available, and the limit of a job object the process runs in; -1 where nothing says.
// Asked again at most every memory_asked_again; any thread may ask, and nothing is allocated.
std::int64_t memory_to_fill();

// A limit may move while a file is counted (a group's limit lowered from 1 GiB to 16 MiB 0.05 s
// into a cold file): the figure is asked as each mapped window is mapped, and read again where it
// is older than this. Reading it took 65 us here (2027-01-05, v1 and v2 groups and /proc/meminfo),
// a 64 MiB window 5 ms warm and 30 ms or more cold: a cold window, the only one that brings pages
// in, always reads it again, and warm windows pay at most 0.7% for it.
inline constexpr std::chrono::nanoseconds memory_asked_again = std::chrono::milliseconds(10);

// A memory limit that is there but cannot be read (a memory group whose directory under the
// mount does not list the process, as in a cgroup namespace) is taken as this small: the
// smallest group the program is meant to run in, where nothing is mapped.
inline constexpr std::int64_t unreadable_limit = 16 << 20;

// The least memory limit of the cgroups `membership` names (the text of /proc/self/cgroup), of
// each group and of those above it, under `root` (where the hierarchies are mounted:
// `root`/memory for v1, `root` or `root`/unified for v2); unreadable_limit at most where a memory
// group's directory there (cgroup.procs) does not list this process; -1 where none is set (and
// on Windows).
std::int64_t cgroup_memory_limit(std::string_view membership, const std::string& root);

}  // namespace platform
