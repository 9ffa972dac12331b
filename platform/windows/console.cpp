// The pause on Windows: the command processor's own "pause".
#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "platform/errors.h"

namespace platform {

// The command processor writes its own message; what the dialogue wrote before is checked.
int pause_console(std::istream&, std::ostream& out) {
    errno = 0;
    if (!out.flush()) return errno_or_eio();
    (void)std::system("pause");
    return 0;
}

}  // namespace platform
