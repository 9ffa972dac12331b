// Counting bytes of a file through a read-only memory mapping, where the platform offers one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_input.h"

namespace platform {

using count_kernel = std::size_t (*)(const char* data, std::size_t size);

// True where count_mapped can map files at all.
extern const bool maps_files;

enum class mapped {
    counted,      // `newlines` holds the count of the window
    unavailable,  // the window could not be mapped; nothing was counted
    faulted,      // the file shrank under the mapping, or a page failed to read in; nothing
                  // was counted
    unreadable,   // pages of the window did not read in (a read error, or past a new end of the
                  // file); nothing was counted, and reading the window finds out which
};

// Maps bytes [offset, offset + size) of `file`, counts them with `kernel` and unmaps them again
// before it returns; `faults` gets the page faults that took (a cost of the mapping). `offset` is a
// multiple of the page size. The pages are read in before they are counted, in bounded time even
// where they cannot be read (a bad block). A file cut short while it is mapped never ends the
// process, whichever thread counts it and whether or not it blocks SIGBUS: the fault is caught
// and reported as `faulted`. Each thread has its own guard, so several may count at once.
mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel kernel,
                    std::size_t& newlines, long& faults);

// The bytes of memory this process may fill with the pages of a mapped window: the least of its
// memory cgroup limits (cgroup v2 memory.max and memory.high, v1 memory.limit_in_bytes, of its own
// group and of every group above it) and the memory the system has available; -1 where nothing
// says (no cgroup limit and no figure of what is available, or a platform that does not map).
// Asked again at most once a second; any thread may ask.
std::int64_t memory_for_mapping();

// The least memory limit of the cgroups `membership` names (the text of /proc/self/cgroup), of
// each group and of those above it, under `root` (where the hierarchies are mounted:
// `root`/memory for v1, `root` or `root`/unified for v2); -1 where none is set.
std::int64_t cgroup_memory_limit(std::string_view membership, const std::string& root);

}  // namespace platform
