// The rules of text and of the paths files open by, on Windows: the text-mode rule (0x1A ends the
// text), and a listed file opens through the directory as it was searched.
#include "platform/file_input.h"

namespace platform {

const bool opens_by_search_path = true;
const bool ctrl_z_ends_text = true;

}  // namespace platform
