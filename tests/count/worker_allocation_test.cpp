// No worker thread allocates, ever: what the pool needs is allocated by the thread that builds it
// or starts a listing, so that memory running short can only meet the caller, whose exception
// reaches main's handler, and never a worker, where it would end the program. The operator new of
// this test program counts the allocations made off the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "platform/file_input.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<unsigned> off_caller{0};
thread_local bool on_caller = false;

}  // namespace

void* operator new(std::size_t size) {
    if (watching.load(std::memory_order_relaxed) && !on_caller) {
        off_caller.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

TEST(WorkerAllocation, NoWorkerAllocatesFromItsStartToItsEnd) {
    testing_support::TempDir tmp;
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        paths.push_back(tmp.file(name, std::string(i % 5, '\n')));
    }
    paths.insert(paths.begin() + 50,
                 tmp.file("big", std::string(count::SharingPolicy::split_size + 5, '\n')));
    on_caller = true;
    watching = true;
    {
        count::FileCounter files;
        count::ReadAhead ahead(files, 4);
        if (ahead.workers() == 0) GTEST_SKIP() << "no worker thread could start here";
        for (int listing = 0; listing < 3; ++listing) {
            std::size_t at = 0;
            ahead.start([&](std::string& path, platform::native_path& open_path, bool& wanted) {
                if (at == paths.size()) return false;
                path = paths[at++];
                wanted = platform::native_from_narrow(path, open_path);
                return true;
            });
            std::string path;
            count::FileCount count;
            std::size_t taken = 0;
            // The second listing is ended early, with files in flight.
            while ((listing != 1 || taken < 100) && ahead.next(path, count)) ++taken;
            ahead.finish();
        }
    }  // every worker joined here
    watching = false;
    EXPECT_EQ(off_caller.load(), 0u);
}

}  // namespace
