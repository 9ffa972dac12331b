// What the run may use beside memory: the processors it may run on, the descriptors it may open.
#pragma once

namespace platform {

// The processors this process may run on (its affinity), at least 1.
unsigned usable_processors();

// How many more files the process may open at once before the system refuses it for want of
// descriptors (RLIMIT_NOFILE less those open); a large number where there is no such limit.
int free_descriptors();

}  // namespace platform
