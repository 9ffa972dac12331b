// The default number of workers as a function of the processors the process may use.
#include <gtest/gtest.h>

#include "count/read_ahead.h"

namespace {

using count::ReadAhead;

TEST(WorkerCount, OneAProcessorLessTheDialoguesWithinTheCap) {
    const unsigned cap = ReadAhead::max_workers;
    struct Case {
        unsigned processors;
        unsigned workers;
    };
    const Case cases[] = {
        {0, 0},  // an affinity that could not be read counts as one
        {1, 0},  // the dialogue's thread alone counts every file
        {2, 2},  // 1 would mean none: two workers beside the dialogue
        {3, 2}, {4, 3}, {8, 7}, {cap, cap - 1}, {cap + 1, cap}, {cap + 2, cap}, {256, cap},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadAhead::workers_for(c.processors), c.workers) << c.processors << " processors";
    }
}

}  // namespace
