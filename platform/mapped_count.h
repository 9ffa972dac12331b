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
    given_up,     // the read-in was given up between two steps (ReadInSteps); nothing was counted
};

// A mapping's pages are read in steps of at most this many bytes, a signal's handler run between
// two of them (a step that has begun runs on to its end): an ending signal or a stop is acted on
// within a step's read, not a whole mapping's (a 64 MiB mapping took 4-5 s on a disk of 10 MB/s, a
// step 0.1 s).
inline constexpr std::size_t populate_step = 1 << 20;

// Asked after each step of a mapping's read-in, with the bytes read in so far: false gives the
// mapping up (a limit of memory lowered while it is read in). Where `go_on` is null, every step is
// taken.
struct ReadInSteps {
    bool (*go_on)(void* context, std::size_t read_in) = nullptr;
    void* context = nullptr;
};

// Maps bytes [offset, offset + size) of `file`, counts them with `kernel` and unmaps them again
// before it returns; `faults` gets the page faults that took (a cost of the mapping). `offset` is a
// multiple of the page size. The pages are read in before they are counted, in bounded time even
// where they cannot be read (a bad block). A file cut short while it is mapped never ends the
// process, whichever thread counts it and whether or not it blocks SIGBUS: the fault is caught
// and reported as `faulted`. Each thread has its own guard, so several may count at once.
// Where the platform reads the pages in first, it does so in steps, asking `steps` after each.
mapped count_mapped(file_id file, std::int64_t offset, std::size_t size, count_kernel kernel,
                    std::size_t& newlines, long& faults, ReadInSteps steps = {});

}  // namespace platform
