// The pause on Windows: the command processor's own "pause".
#include "platform/console.h"

#include <cstdlib>
#include <ostream>

namespace platform {

void pause_console(std::istream&, std::ostream& out) {
    out.flush();
    (void)std::system("pause");
}

}  // namespace platform
