// Standard input's buffer over the descriptor (POSIX) or handle (Windows), for std::cin.
#pragma once

#include "platform/input_buffer.h"

namespace platform {

// The buffer for standard input (platform/input_buffer.h; Windows' text mode there, as the C
// runtime reads it), `failed` told of a read that failed. On POSIX an interrupted read (a stop and
// a resumption, a window resized) is made again and a non-blocking descriptor with nothing to
// read yet is waited on (poll) until input, its end or a signal that ends the run comes. On
// Windows the end of a pipe is the end of input. Made at the first call (`failed` is that call's)
// and never destroyed.
InputBuffer& standard_input(InputFailed failed);

}  // namespace platform
