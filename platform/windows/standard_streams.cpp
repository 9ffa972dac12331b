// Keeping the standard streams' descriptors on Windows: handles are never reused that way.
#include "platform/standard_streams.h"

namespace platform {

void keep_standard_descriptors() {}

}  // namespace platform
