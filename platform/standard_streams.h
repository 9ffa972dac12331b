// Keeping the standard streams' descriptors for them (none of the program's own lands on 0, 1,
// 2), and standard output's buffer.
#pragma once

#include "platform/output_buffer.h"

namespace platform {

// Called first in main. On POSIX each closed standard descriptor (0, 1, 2) gets /dev/null in the
// direction that makes its stream fail as a closed one does: standard input opened write-only,
// standard output and error read-only, so reads and writes still fail with EBADF, and no
// directory, file or queue the program opens later takes its place. Where /dev/null does not open
// the descriptor stays closed. Nothing to do on Windows.
void keep_standard_descriptors();

// The buffer for standard output, one write a flush to the descriptor or handle (CR LF newlines on
// Windows, to files and the console alike, in writes of at most 32 KiB, which every console
// takes). Made at the first call and never destroyed, so that it
// outlives every flush of std::cout.
OutputBuffer& standard_output();

}  // namespace platform
