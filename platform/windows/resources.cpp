// What the run may use on Windows: the process's affinity; handles have no per-process limit.
#include "platform/resources.h"

#include <windows.h>

#include <climits>

namespace platform {

const bool threads_end_with_the_process = false;

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

int free_descriptors() {
    return INT_MAX;
}

SignalsLeftToThisThread::SignalsLeftToThisThread() : saved_{} {}
SignalsLeftToThisThread::~SignalsLeftToThisThread() = default;

}  // namespace platform
