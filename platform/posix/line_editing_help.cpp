// The help's paragraph on the line editor, in a build that has one (libedit).
#include "platform/help_text.h"

namespace platform {

const std::string_view line_editing_help =
    "\n"
    "At a terminal, Up and Down recall the names typed earlier in this run, and Tab\n"
    "completes a directory's name: the history is kept for the run only, and the\n"
    "program writes no file.\n";

}  // namespace platform
