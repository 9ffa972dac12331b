// The progress line: shown on its own stream for a file that takes long (files served by a fake
// file layer, time by a fake clock), erased before the file's report, never on the output.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "dialogue/dialogue.h"
#include "dialogue/progress_line.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const dialogue::Pause no_pause = [](std::istream&, std::ostream&) { return 0; };

// A clock that moves on by `step` at every reading.
dialogue::ProgressLine::Clock ticking(std::chrono::nanoseconds step) {
    return [now = Clock::time_point{}, step]() mutable { return now += step; };
}

class Progress : public ::testing::Test {
  protected:
    Progress() : here_(tmp_.fs_path()) {
        tmp_.dir("logs");
        tmp_.file("logs/huge-1");
        tmp_.file("logs/small");
        tmp_.dir("EXIT");
    }

    // The dialogue's output for "logs", then "EXIT", with no one watching.
    static std::string plain_output() {
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_EQ(dialogue::run(in, out, out, no_pause), 0);
        return out.str();
    }

    static constexpr const char* input = "logs\nEXIT\nn\n";
    testing_support::TempDir tmp_;
    testing_support::WorkingDir here_;
};

TEST_F(Progress, ASlowFileShowsItsLineOnTheTerminalOnly) {
    // Every block takes 100 ms: the 1.4 GiB file takes minutes on this clock.
    std::ostringstream terminal;
    dialogue::ProgressLine progress(terminal, 80, ticking(100ms));
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(dialogue::run(in, out, out, no_pause, {&progress}), 0);

    EXPECT_EQ(out.str(), plain_output());
    const std::string shown = terminal.str();
    // The first line after a second: ten blocks of 256 KiB, 2.5 MiB a second.
    EXPECT_EQ(shown.find("\rlogs/huge-1: "),
              shown.find("\rlogs/huge-1: 2.5 MiB of 1.4 GiB, 2.5 MiB/s"))
        << shown.substr(0, 200);
    EXPECT_NE(shown.find("\rlogs/huge-1: 1.0 GiB of 1.4 GiB, 2.5 MiB/s"), std::string::npos);
    // Every line fits an 80-column terminal; the last thing written blanks the line out.
    std::regex status_line("\rlogs/huge-1: [0-9.]+ [KMG]iB of 1\\.4 GiB, [0-9.]+ [KMG]iB/s *");
    std::smatch match;
    std::size_t draws = 0;
    for (auto at = shown.cbegin(); std::regex_search(at, shown.cend(), match, status_line);
         at = match.suffix().first) {
        EXPECT_LT(match.length(0), 80);
        ++draws;
    }
    // One draw in three blocks at most (250 ms apart), over 5,722 blocks of 256 KiB.
    EXPECT_GT(draws, 100u);
    EXPECT_LE(draws, 5722u / 3 + 1);
    EXPECT_TRUE(std::regex_search(shown, std::regex("\r {20,}\r$"))) << "not erased at the end";
}

TEST_F(Progress, TheLineIsGoneBeforeTheNextOutput) {
    // Output and status on one stream, as on a terminal: with every status line and its erasure
    // taken out, the output is the plain one, and the file's report starts on a clean line.
    std::ostringstream both;
    dialogue::ProgressLine progress(both, 60, ticking(300ms));
    std::istringstream in(input);
    EXPECT_EQ(dialogue::run(in, both, both, no_pause, {&progress}), 0);
    const std::string text = both.str();
    ASSERT_NE(text.find('\r'), std::string::npos);
    std::string without = std::regex_replace(text, std::regex("\r[^\r\n]*(?=\r)"), "");
    EXPECT_EQ(std::regex_replace(without, std::regex("\r"), ""), plain_output());
    const std::size_t report = text.find("Number of lines for file logs/huge-1");
    ASSERT_NE(report, std::string::npos);
    const std::size_t erased = text.rfind('\r', report);
    EXPECT_EQ(erased + 1, report) << "the report does not start where the line was erased";
    EXPECT_EQ(text.find_first_not_of(' ', text.rfind('\r', erased - 1) + 1), erased);
}

TEST_F(Progress, NothingForAFileThatIsQuickEnough) {
    std::ostringstream terminal;
    dialogue::ProgressLine progress(terminal, 80, ticking(100ns));
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(dialogue::run(in, out, out, no_pause, {&progress}), 0);
    EXPECT_EQ(terminal.str(), "");
    EXPECT_EQ(out.str(), plain_output());
}

struct StatusCase {
    const char* what;
    const char* name;
    std::size_t width;
    const char* expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.what;
}

class Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Status, FitsTheWidth) {
    const StatusCase& c = GetParam();
    std::string text =
        dialogue::ProgressLine::status(c.name, 3 << 20, std::int64_t{5} << 30, 2s, c.width);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.size(), c.width);
}

INSTANTIATE_TEST_SUITE_P(Widths, Status,
                         ::testing::Values(StatusCase{"Whole", "logs/big", 79,
                                                      "logs/big: 3.0 MiB of 5.0 GiB, 1.5 MiB/s"},
                                           StatusCase{"FrontCut", "a-long-directory/big", 42,
                                                      "...tory/big: 3.0 MiB of 5.0 GiB, 1.5 MiB/s"},
                                           StatusCase{"NeverHalfACharacter",
                                                      "d/\xd0\xb4\xd0\xb0\xd0\xbd", 37,
                                                      "...\xd0\xbd: 3.0 MiB of 5.0 GiB, 1.5 MiB/s"},
                                           StatusCase{"NoRoomForTheName", "logs/big", 33,
                                                      "3.0 MiB of 5.0 GiB, 1.5 MiB/s"},
                                           StatusCase{"NoRoomAtAll", "logs/big", 10, ""}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
