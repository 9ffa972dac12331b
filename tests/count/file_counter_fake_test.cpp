// A file's count past 2^31 (a file served by a fake file layer).
#include <gtest/gtest.h>

#include "count/file_counter.h"
#include "platform/file_input.h"

namespace {

TEST(FileCounter, OneFilePast2To31ThroughAFakeFileLayer) {
    count::FileCounter counter;
    platform::native_path huge;
    ASSERT_TRUE(platform::native_from_narrow("logs/huge-1", huge));
    EXPECT_EQ(counter.count_file(huge.c_str()), count::FileCount::of(1'500'000'001));
}

}  // namespace
