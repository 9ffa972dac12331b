// No line editor in this build: lines are read as the terminal or the console gives them.
#include "platform/line_editor.h"

namespace platform {

std::unique_ptr<LineEditor> open_line_editor(std::streambuf*, std::string_view) {
    return nullptr;
}

}  // namespace platform
