// Counting bytes of a file through a read-only memory mapping, where the platform offers one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_input.h"

namespace platform {

using count_kernel = std::size_t (*)(const char* data, std::size_t size);

// True where count_mapped can map files at all.
extern const bool maps_files;

enum class mapped {
    counted,      // `newlines` holds the count of the mapping
    unavailable,  // the range could not be mapped; nothing was counted
    faulted,      // the file shrank under the mapping, or a page failed to read in; nothing
                  // was counted
    unreadable,   // pages of the mapping did not read in (a read error, or past a new end of the
                  // file); nothing was counted, and reading the range finds out which
};

// Maps bytes [offset, offset + size) of `file`, counts them with `kernel` and unmaps them again
// before it returns; `faults` gets the page faults that took (a cost of the mapping). `offset` is a
// multiple of the page size. The pages are read in before they are counted, in bounded time even
// where they cannot be read (a bad block). A file cut short while it is mapped never ends the
// process, whichever thread counts it and whether or not it blocks SIGBUS: the fault is caught
// and reported as `faulted`. Each thread has its own guard, so several may count at once.
mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel kernel,
                    std::size_t& newlines, long& faults);

}  // namespace platform
