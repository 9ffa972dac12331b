// The character of the paths files are opened by on POSIX: bytes, as the system takes them.
#pragma once

namespace platform {

using path_char = char;

}  // namespace platform
