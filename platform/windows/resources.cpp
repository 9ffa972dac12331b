// What the run may use on Windows: the process's affinity; handles have no per-process limit;
// threads with a stack of the program's size.
#include "platform/resources.h"

#include <windows.h>

#include <climits>
#include <memory>
#include <system_error>
#include <utility>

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

namespace {

DWORD WINAPI run_thread(void* run) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(run));
    (*owned)();
    return 0;
}

}  // namespace

Thread::Thread(std::function<void()> run, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(run));
    // The size reserved for the stack (without the flag it is what is committed at the start, and
    // the reserve the program's header gives).
    HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_thread, owned.get(),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "a thread");
    }
    owned.release();  // the thread's now
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    started_ = true;
}

void Thread::join() {
    if (!started_) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    started_ = false;
}

int run_on_program_stack(const std::function<int()>& body) {
    return body();
}

SignalsLeftToThisThread::SignalsLeftToThisThread() : saved_{} {}
SignalsLeftToThisThread::~SignalsLeftToThisThread() = default;

}  // namespace platform
