// The workers' checks of who owns what: on in every build, release ones included.
#pragma once

namespace count {

// Ends the program with `what` on standard error: an owner rule of the workers was broken, and
// going on could hand one job to two threads. Never returns.
[[noreturn]] void ownership_fault(const char* what) noexcept;

// A branch the predictor never takes: cheap enough to stay on where threads run (the ring's and
// the plans' calls are made a few times a file, under the pool's lock).
inline void check_owner(bool holds, const char* what) noexcept {
    if (!holds) [[unlikely]]
        ownership_fault(what);
}

}  // namespace count
