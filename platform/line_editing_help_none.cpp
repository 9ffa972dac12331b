// The help's paragraph on the line editor, in a build that has none: no paragraph.
#include "platform/help_text.h"

namespace platform {

const std::string_view line_editing_help;

}  // namespace platform
