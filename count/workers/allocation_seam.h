// Every place where the counting workers allocate, named, so that a test can make one fail.
#pragma once

namespace count {

// The pool allocates what it needs when it is built, or when a listing starts; nothing of it
// allocates while files are counted. A test tells a site to fail (as memory running short there
// would, with std::bad_alloc) to reach paths that an address-space limit reaches only by luck.
// In the program no site is told: each pass is one relaxed load.
enum class AllocationSite : unsigned {
    pool,           // the pool and its schedule: the ring, the shared files' table
    caller_buffer,  // the caller's read buffer, for what it counts while it waits
    worker,         // a worker's record
    worker_buffer,  // a worker's read buffer
    worker_thread,  // a worker's thread (its stack)
    listing_stop,   // a listing's stop source, made when it starts
    open_ahead,     // what the system may allocate to open a file ahead, on a worker
    open_helping,   // ... on the caller, while it waits for the head
    open_window,    // ... to open a shared file's window for reading
    count
};

namespace allocation_seam {

// Throws std::bad_alloc if a test has told `site` to fail at this pass.
void pass(AllocationSite site);

// Tests: `site` fails at its pass number `after` + 1 from now on (0: the next), and every pass
// after it while `every` is true. clear() lets every site through again.
void fail(AllocationSite site, unsigned after = 0, bool every = false);
void clear();
// Tests: how many times `site` has failed since the last clear().
unsigned failures(AllocationSite site);

}  // namespace allocation_seam

}  // namespace count
