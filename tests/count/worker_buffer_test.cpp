// A worker whose read buffer cannot be had is never started: the operator new of this test program
// refuses a read buffer's nothrow allocation when told, as memory running short would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "count/file_counter.h"
#include "count/read_ahead.h"
#include "count/read_policy.h"
#include "count/workers/task_work.h"
#include "platform/file_input.h"
#include "tests/count/read_ahead_run.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

// The read buffers' nothrow allocations let through before one is refused; negative: none refused.
std::atomic<int> buffers_before_refusal{-1};

void* aligned_block(std::size_t size, std::align_val_t alignment) noexcept {
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = aligned_block(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (size == sizeof(count::ReadBuffer) &&
        buffers_before_refusal.fetch_sub(1, std::memory_order_relaxed) == 0) {
        return nullptr;
    }
    return aligned_block(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

// Of 4 workers wanted, the third's buffer is refused: two start, and they count the listing, a
// shared file's windows among it, as the counter in turn does.
TEST(WorkerBuffer, AWorkerWhoseBufferCannotBeHadIsNeverStarted) {
    testing_support::TempDir tmp;
    std::vector<testing_support::Item> items;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        items.push_back({tmp.file(name, std::string(i % 4, '\n')), true});
    }
    items.insert(items.begin() + 10,
                 {tmp.file("big", std::string(count::SharingPolicy::split_size + 5, '\n')), true});
    count::FileCounter files;
    std::vector<std::pair<std::string, count::FileCount>> expected;
    for (const auto& item : items) {
        platform::native_path native;
        ASSERT_TRUE(platform::native_from_narrow(item.path, native));
        expected.emplace_back(item.path, files.count_file(native.c_str()));
    }
    buffers_before_refusal = 2;
    count::ReadAhead ahead(files, 4);
    const unsigned workers = ahead.workers();
    const bool refused = buffers_before_refusal.load() < 0;
    buffers_before_refusal = -1;
    if (!refused) GTEST_SKIP() << "fewer than three workers were to start here";
    EXPECT_EQ(workers, 2u) << "a worker started without its buffer";
    EXPECT_EQ(testing_support::run(ahead, items), expected);
}

}  // namespace
