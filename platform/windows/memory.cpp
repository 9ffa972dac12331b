// The memory this process may fill on Windows: the physical memory available, and its job's limit.
#include "platform/memory.h"

#include <windows.h>

namespace platform {

std::int64_t memory_to_fill() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    std::int64_t least = -1;
    if (::GlobalMemoryStatusEx(&status)) least = static_cast<std::int64_t>(status.ullAvailPhys);
    // A job object's limit of the process's memory, or of the whole job's, where one is set.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                    nullptr)) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        auto take = [&least](SIZE_T limit) {
            const auto bytes = static_cast<std::int64_t>(limit);
            if (least < 0 || bytes < least) least = bytes;
        };
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) take(job.ProcessMemoryLimit);
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) take(job.JobMemoryLimit);
    }
    return least;
}

std::int64_t cgroup_memory_limit(std::string_view, const std::string&) {
    return -1;
}

}  // namespace platform
