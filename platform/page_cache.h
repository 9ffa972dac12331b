// What of a file the system's page cache holds, and dropping pages from it, where the system tells.
#pragma once

#include <cstdint>

#include "platform/file_input.h"

namespace platform {

// The least page size of every system: ranges asked about are multiples of it.
inline constexpr std::int64_t least_page = 4096;

// The bytes of [begin, end) of `file` that the page cache holds now, in whole pages (a page that
// meets the range counts whole, so the answer may pass end - begin); -1 where the system cannot
// tell (Windows; Linux before cachestat, 6.5).
std::int64_t cached_bytes(file_id file, std::int64_t begin, std::int64_t end);

// Asks the system to drop the clean, unmapped pages of [begin, end) of `file` from its cache (to
// the file's end where `end` lies past it). A large page of the cache that reaches out of the
// range stays. Nothing where the system takes no such advice.
void drop_cached(file_id file, std::int64_t begin, std::int64_t end);

}  // namespace platform
