// Windows test programs: GoogleTest's watcher of the main thread started, and running, before the
// first test.
//
// On Windows GoogleTest keeps its per-thread state with a watcher thread for each thread that
// touches it, started when the thread first does: for the main thread, at the first skip, failure
// or trace. A test that skips or fails at its very end thus started a thread just before the
// process exited, and Wine, which cannot end a process while one of its threads is still being
// set up, then killed the program with SIGSEGV (both threads in the core dump: the main one in
// ExitProcess, the watcher still in Wine's start of a thread). Here the watcher is started first,
// and each test program waits until it has passed its start (its DLL_THREAD_ATTACH).
#include <gtest/gtest.h>
// <tlhelp32.h> needs <windows.h> before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <climits>

namespace {

// Released once for every thread that has been set up (DLL_THREAD_ATTACH, in the new thread).
HANDLE const threads_attached = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH && threads_attached != nullptr) {
        ::ReleaseSemaphore(threads_attached, 1, nullptr);
    }
}

// A TLS callback: the loader calls it in every thread of the program as the thread starts.
[[gnu::section(".CRT$XLF"), gnu::used]] const PIMAGE_TLS_CALLBACK thread_callback = on_thread;

// The threads of this process, or -1 when they cannot be counted.
long thread_count() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    long count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

class WatcherStarted : public ::testing::Environment {
  public:
    void SetUp() override {
        long before = thread_count();
        { SCOPED_TRACE("starts GoogleTest's watcher of this thread"); }
        long started = thread_count() - before;
        if (before < 0 || threads_attached == nullptr) return;
        for (long i = 0; i < started; ++i) ::WaitForSingleObject(threads_attached, INFINITE);
    }
};

::testing::Environment* const watcher_started =
    ::testing::AddGlobalTestEnvironment(new WatcherStarted);

}  // namespace
