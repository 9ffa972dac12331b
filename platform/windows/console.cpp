// The pause on Windows: the command processor's own "pause".
#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

namespace platform {

// The command processor writes its own message; what the dialogue wrote before is checked.
int pause_console(std::istream&, std::ostream& out) {
    errno = 0;
    if (!out.flush()) return errno != 0 ? errno : EIO;
    (void)std::system("pause");
    return 0;
}

}  // namespace platform
