// No page-cache queries on this platform (Windows): nothing is known of it, nothing is dropped.
#include "platform/page_cache.h"

namespace platform {

std::int64_t cached_bytes(file_id, std::int64_t, std::int64_t) {
    return -1;
}

void drop_cached(file_id, std::int64_t, std::int64_t) {}

}  // namespace platform
