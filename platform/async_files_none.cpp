// No asynchronous file queue on this platform or in this build: every file is read in its turn.
#include "platform/async_files.h"

namespace platform {

std::unique_ptr<AsyncFiles> open_async_files(unsigned) {
    return nullptr;
}

bool make_blocking(file_id) {
    return false;
}

}  // namespace platform
