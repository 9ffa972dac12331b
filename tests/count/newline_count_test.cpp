// Every newline kernel against the plain byte loop: all lengths, alignments and byte values.
#include "count/newline_count.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The seed is fixed, so a failing offset and length fail again on the next run; count_bytewise
// gives the expected count.
TEST(NewlineKernels, MatchTheByteLoopOnRandomBuffers) {
    std::mt19937 random(12345);
    // Room for the largest offset, 63, plus 600 bytes, so the size check in the length loop cuts
    // no case short.
    std::vector<char> buffer(64 + 600);
    for (const count::KernelInfo& kernel : count::kernels()) {
        if (!kernel.usable) continue;
        SCOPED_TRACE(kernel.name);
        for (int density : {2, 16, 256}) {  // about half, one in 16, one in 256 bytes a newline
            for (char& c : buffer) {
                c = random() % density == 0 ? '\n' : static_cast<char>(random() % 256);
            }
            for (std::size_t offset = 0; offset < 64; ++offset) {
                // Each length from 0 to 300 is tried, then steps of 37: 337, 374 and on to 596.
                for (std::size_t length = 0; offset + length <= buffer.size() && length <= 600;
                     length += (length < 300 ? 1 : 37)) {
                    const char* p = buffer.data() + offset;
                    ASSERT_EQ(kernel.count(p, length), count::count_bytewise(p, length))
                        << "offset " << offset << " length " << length;
                }
            }
        }
    }
}

TEST(NewlineKernels, CountOnlyTheNewlineAmongAllByteValues) {
    for (const count::KernelInfo& kernel : count::kernels()) {
        if (!kernel.usable) continue;
        for (int value = 0; value < 256; ++value) {
            // One value fills the whole buffer, so a kernel that mistakes another byte for a
            // newline is off by up to 1000.
            std::vector<char> buffer(1000, static_cast<char>(value));
            EXPECT_EQ(kernel.count(buffer.data(), buffer.size()), value == '\n' ? 1000u : 0u)
                << kernel.name << " byte " << value;
        }
    }
}

TEST(NewlineKernels, LongRunsDoNotWrapTheLaneCounters) {
    // An 8-bit lane holds 255 at most; with 64-byte vectors, this buffer gives each lane 16384
    // matches, so sums must be widened along the way.
    std::vector<char> all(1 << 20, '\n');
    for (const count::KernelInfo& kernel : count::kernels()) {
        if (!kernel.usable) continue;
        EXPECT_EQ(kernel.count(all.data(), all.size()), all.size()) << kernel.name;
    }
}

TEST(NewlineKernels, TheChosenKernelIsTheFastestUsableOne) {
    // kernels() lists them slowest first, and every machine can run the first two.
    const count::KernelInfo* fastest = nullptr;
    for (const count::KernelInfo& kernel : count::kernels()) {
        // Later entries overwrite earlier ones, so the last usable kernel stays, even past
        // unusable ones between.
        if (kernel.usable) fastest = &kernel;
    }
    // Stops here on null, since the checks below dereference it.
    ASSERT_NE(fastest, nullptr);
    EXPECT_TRUE(count::kernels()[0].usable && count::kernels()[1].usable);
    EXPECT_EQ(count::best(), fastest->count) << "expected " << fastest->name;
    EXPECT_EQ(count::kernel(), fastest->count);
}

}  // namespace
