// Every place where the counting workers allocate, named, so that a test can make one fail.
#include "count/workers/allocation_seam.h"

#include <array>
#include <atomic>
#include <new>

namespace count::allocation_seam {

namespace {

// One site's countdown to failure, set by fail() and used up by pass() on whichever threads come
// through, hence atomics and no lock.
struct Site {
    std::atomic<bool> armed{false};
    std::atomic<unsigned> passes_left{0};  // before the failure
    std::atomic<bool> every{false};
    std::atomic<unsigned> failures{0};
};

// Stays true after a one-time failure until clear(), so later passes go on to their site's own
// flag.
std::atomic<bool> any_armed{false};
std::array<Site, static_cast<unsigned>(AllocationSite::count)> sites;

Site& at(AllocationSite site) {
    return sites[static_cast<unsigned>(site)];
}

}  // namespace

void pass(AllocationSite site) {
    if (!any_armed.load(std::memory_order_relaxed)) return;
    Site& s = at(site);
    // Pairs with the release store in fail(): the countdown and `every` stored before it are seen
    // below.
    if (!s.armed.load(std::memory_order_acquire)) return;
    unsigned left = s.passes_left.load(std::memory_order_relaxed);
    while (left > 0) {
        // A failed exchange reloads `left`, so each pass uses up one count: with `after` 2, two
        // passes return here and the third throws.
        if (s.passes_left.compare_exchange_weak(left, left - 1)) return;
    }
    if (!s.every.load(std::memory_order_relaxed)) {
        bool was = true;
        if (!s.armed.compare_exchange_strong(was, false)) return;  // another thread failed it
    }
    s.failures.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
}

void fail(AllocationSite site, unsigned after, bool every) {
    Site& s = at(site);
    s.passes_left.store(after, std::memory_order_relaxed);
    s.every.store(every, std::memory_order_relaxed);
    s.armed.store(true, std::memory_order_release);
    any_armed.store(true, std::memory_order_release);
}

void clear() {
    for (Site& s : sites) {
        // The countdown and `every` may stay: fail() sets both before arming again.
        s.armed.store(false);
        s.failures.store(0);
    }
    any_armed.store(false);
}

unsigned failures(AllocationSite site) {
    return at(site).failures.load();
}

}  // namespace count::allocation_seam
