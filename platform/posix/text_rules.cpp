// The rules of text and of the paths files open by, on POSIX: 0x1A is ordinary text, and a listed
// file opens by the path as reported. Apart from file input, so a test can link other rules.
#include "platform/file_input.h"

namespace platform {

const bool opens_by_search_path = false;
const bool ctrl_z_ends_text = false;

}  // namespace platform
