// The Windows text-mode rule (0x1A ends the text) over the POSIX file input, for the counter.
//
// Linked before the platform's files, it stands in for their text rules and mapped counting:
// files are read with the POSIX read loop and nothing is mapped, as on Windows, so the counting
// rules of the Windows build run on every build.
#include "platform/file_input.h"
#include "platform/mapped_count.h"
#include "platform/memory.h"

namespace platform {

const bool opens_by_search_path = false;
const bool ctrl_z_ends_text = true;
const bool maps_files = false;

mapped count_mapped(file_id, std::int64_t, std::size_t, count_kernel, std::size_t&, long&,
                    ReadInSteps) {
    return mapped::unavailable;
}

std::int64_t memory_to_fill() {
    return -1;
}

}  // namespace platform
