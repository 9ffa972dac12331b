// Counts and totals past 2^31 print their true value (files served by a fake file layer).
#include <gtest/gtest.h>

#include <sstream>

#include "dialogue/dialogue.h"
#include "dialogue/listing_report.h"
#include "platform/file_input.h"
#include "tests/support/file_count_print.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BigCounts, FileLinesAndTheTotalsPast2To31) {
    testing_support::TempDir tmp;
    testing_support::WorkingDir here(tmp.fs_path());
    tmp.dir("logs");
    tmp.file("logs/huge-1");
    tmp.file("logs/huge-2");
    // EXIT must exist as a directory: if it did not open, the run would end with status 2 instead
    // of 0.
    tmp.dir("EXIT");

    // The n answers the reset question of the EXIT pass and keeps both totals.
    std::istringstream in("logs\nEXIT\nn\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; }), 0);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    // Each file line is searched for separately, since the listing order is the file system's.
    EXPECT_NE(text.find("Number of lines for file logs/huge-1 is 1500000001\n"), std::string::npos);
    EXPECT_NE(text.find("Number of lines for file logs/huge-2 is 1500000001\n"), std::string::npos);
    // Each count fits a signed 32-bit integer, but their sum, 2 * 1500000001 = 3000000002, exceeds
    // 2147483647.
    EXPECT_NE(text.find("Total Lines:3000000002\nTotal Files:2\n"), std::string::npos) << text;
}

}  // namespace
