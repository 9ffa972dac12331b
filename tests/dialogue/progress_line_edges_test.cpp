// The progress line at its edges: a file grown past its size shows no share or time left, a time
// left of 100 hours or more is given in days, and a draw the terminal failed to take leaves the
// stream good for the diagnostics written to it after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "dialogue/progress_line.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t MiB = 1 << 20;

struct Edge {
    const char* what;
    std::int64_t counted;
    std::int64_t size;
    const char* expected;  // in 79 columns, 1 s after the start
};

void PrintTo(const Edge& c, std::ostream* out) {
    *out << c.what;
}

class StatusEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(StatusEdges, ShowWhatIsTrue) {
    const Edge& c = GetParam();
    EXPECT_EQ(dialogue::ProgressLine::status("d/f", c.counted, c.size, 1s, 79), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StatusEdges,
    ::testing::Values(
        // Grown since its open: what was counted, and no share or time of a size it has left.
        Edge{"GrownTwice", 2 * MiB, 1 * MiB, "d/f: 2.0 MiB, 2.0 MiB/s"},
        Edge{"GrownByAByte", 1 * MiB + 1, 1 * MiB, "d/f: 1.0 MiB, 1.0 MiB/s"},
        // At 1 MiB/s, 359,999 s left: the clock's last figure; 360,000 s and 362,617 s (100:43:37
        // on a clock) in days.
        Edge{"JustUnder100Hours", 1 * MiB, 360000 * MiB,
             "d/f: 1.0 MiB of 351.6 GiB (0%), 1.0 MiB/s, 99:59:59 left"},
        Edge{"100Hours", 1 * MiB, 360001 * MiB,
             "d/f: 1.0 MiB of 351.6 GiB (0%), 1.0 MiB/s, 4 days left"},
        Edge{"100HoursAnd43Minutes", 1 * MiB, 362618 * MiB,
             "d/f: 1.0 MiB of 354.1 GiB (0%), 1.0 MiB/s, 4 days left"}),
    [](const auto& info) { return std::string(info.param.what); });

// A terminal that refuses every byte while `refusing`, and keeps what it takes after.
class Refusing : public std::streambuf {
  public:
    bool refusing = true;
    std::string taken;

  protected:
    int_type overflow(int_type c) override {
        if (refusing) return traits_type::eof();
        if (c != traits_type::eof()) taken += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (refusing) return 0;
        taken.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

TEST(ProgressLineWrite, AFailedDrawLosesNoLaterDiagnostic) {
    Refusing terminal;
    std::ostream err(&terminal);
    auto now = std::chrono::steady_clock::time_point{};
    dialogue::ProgressLine line(err, 80, [&now] { return now; });
    line.begin("d/f");
    now += 2s;
    line.advance(1 * MiB, 8 * MiB);  // drawn, and refused
    ASSERT_TRUE(terminal.taken.empty());
    terminal.refusing = false;
    err << "linecount: d/g: Permission denied\n" << std::flush;
    EXPECT_NE(terminal.taken.find("linecount: d/g: Permission denied\n"), std::string::npos)
        << "the diagnostic after a refused draw was lost: " << terminal.taken;
    EXPECT_TRUE(err.good());
}

}  // namespace
