// Opens and reads started ahead of their turn and finished later, where the system offers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_input.h"

namespace platform {

struct completion {
    std::uint64_t tag;    // as given when the operation was queued
    std::int64_t result;  // the file opened, or the bytes read; -errno on failure
};

// One queue of operations the system carries out on its own while the program goes on. Queued
// operations start at the next submit or wait; each reports one completion, except close.
class AsyncFiles {
  public:
    virtual ~AsyncFiles() = default;

    // Opens `path` for reading, non-blocking (a FIFO opens at once), without becoming the
    // controlling terminal, closed on exec. `path` stays valid until the completion is taken.
    virtual void open(const path_char* path, std::uint64_t tag) = 0;
    // Reads up to `size` bytes at `offset` into `buffer`, which stays valid until the completion
    // is taken. On a file opened by `open`, a read that would wait for the disk fails with
    // -EAGAIN unless the file was made blocking first (make_blocking).
    virtual void read(file_id file, char* buffer, std::size_t size, std::int64_t offset,
                      std::uint64_t tag) = 0;
    // Closes `file`; reports no completion.
    virtual void close(file_id file) = 0;
    // Starts what is queued.
    virtual void submit() = 0;
    // Takes the next completion. With `block`, starts what is queued and waits for one if none
    // is there yet; without, only takes one that is there. False when there is none to take
    // (none in flight, or none yet without `block`), or when the queue itself has failed: then
    // what is still in flight never completes.
    virtual bool next(completion& done, bool block) = 0;
    // Operations queued or in flight, closes not included.
    virtual unsigned pending() const = 0;
};

// A queue with room for `depth` operations in flight, or null where there is none: a build
// without one, a system that refuses it (seccomp, kernel.io_uring_disabled), or the environment
// variable LINECOUNT_PLAIN_IO set to anything (a testing aid that forces the plain path).
std::unique_ptr<AsyncFiles> open_async_files(unsigned depth);

// Clears the non-blocking mode of a regular file that `open` gave.
bool make_blocking(file_id file);

}  // namespace platform
