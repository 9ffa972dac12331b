// The character of the paths files are opened by on Windows: UTF-16 units, for CreateFileW.
#pragma once

namespace platform {

using path_char = wchar_t;

}  // namespace platform
