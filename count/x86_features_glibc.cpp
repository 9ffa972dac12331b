// The x86 features as the C library found them at start-up: no CPUID asked again, which a
// virtual machine may trap (4 us each here, 6 of them, 2 % of `wc -l` on a 1 MiB file).
#include <sys/platform/x86.h>

#include "count/x86_features.h"

namespace count {

bool sse2_usable() {
    return CPU_FEATURE_ACTIVE(SSE2);
}

bool avx2_usable() {
    return CPU_FEATURE_ACTIVE(AVX2);
}

}  // namespace count
