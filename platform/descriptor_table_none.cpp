// Where threads keep the process's table of descriptors: Windows, whose handles have no such
// lock, and builds whose tools see one table only.
#include "platform/resources.h"

namespace platform {

bool own_descriptor_table() {
    return false;
}

}  // namespace platform
