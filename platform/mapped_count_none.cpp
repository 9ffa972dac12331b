// No mapped counting on this platform (Windows, where ReadFile is as fast, and simpler).
#include "platform/mapped_count.h"

namespace platform {

const bool maps_files = false;

mapped count_mapped(file_id, std::int64_t, std::size_t, count_kernel, std::size_t&, long&,
                    ReadInSteps) {
    return mapped::unavailable;
}

}  // namespace platform
