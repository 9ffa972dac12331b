// The memory this process may fill: what sizes the reading of a file to the memory at hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The bytes of memory this process may fill (with the pages of a mapping, a read-ahead, the
// page cache a count brings in): on Linux the least of its memory cgroup limits (cgroup v2
// memory.max and memory.high, v1 memory.limit_in_bytes, of its own group and of every group
// above it) and the memory the system has available (MemAvailable); on Windows the physical
// memory available, and the limit of a job object the process runs in; -1 where nothing says.
// Asked again at most once a second; any thread may ask, and nothing is allocated.
std::int64_t memory_to_fill();

// The least memory limit of the cgroups `membership` names (the text of /proc/self/cgroup), of
// each group and of those above it, under `root` (where the hierarchies are mounted:
// `root`/memory for v1, `root` or `root`/unified for v2); -1 where none is set (and on Windows).
std::int64_t cgroup_memory_limit(std::string_view membership, const std::string& root);

}  // namespace platform
