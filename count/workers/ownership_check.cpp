// The workers' checks of who owns what: the end when one fails.
#include "count/workers/ownership_check.h"

#include <cstdio>
#include <cstdlib>

namespace count {

void ownership_fault(const char* what) noexcept {
    std::fprintf(stderr, "linecount: internal error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace count
