// The progress line: shown on its own stream for a file that takes long (files served by a fake
// file layer, time by a fake clock), erased before the file's report, never on the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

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

// One row of a terminal `columns` wide, as far as the progress line goes: a carriage return goes
// back to the first column, every other byte writes over the column under the cursor. At each
// flush (a draw or an erasure) it notes what the row shows, and the width it was last told.
class Screen : public std::streambuf {
  public:
    struct Draw {
        std::string row;
        std::size_t told;
    };
    std::vector<Draw> draws;
    std::size_t told = 0;      // what the progress line last said it may take
    std::size_t furthest = 0;  // the furthest column written, from 1

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) put(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        for (std::streamsize i = 0; i < size; ++i) put(text[i]);
        return size;
    }
    int sync() override {
        draws.push_back({row_, told});
        return 0;
    }

  private:
    void put(char c) {
        if (c == '\r') {
            column_ = 0;
            return;
        }
        if (column_ < row_.size()) {
            row_[column_] = c;
        } else {
            row_ += c;
        }
        furthest = std::max(furthest, ++column_);
    }

    std::string row_;
    std::size_t column_ = 0;
};

struct ScreenCase {
    const char* what;
    int columns;
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.what;
}

class OnScreen : public Progress, public ::testing::WithParamInterface<ScreenCase> {};

// What the user sees after each draw is one whole status line, a shorter one blanking what is
// left of a longer one before; the line never reaches the terminal's last column, where many
// terminals wrap and scroll; the width it tells a signal handler covers all that shows; and
// the last erasure leaves the row blank.
TEST_P(OnScreen, EachDrawShowsOneWholeLineShortOfTheLastColumn) {
    const ScreenCase& c = GetParam();
    Screen screen;
    std::ostream terminal(&screen);
    dialogue::ProgressLine progress(terminal, c.columns, ticking(100ms),
                                    [&screen](std::size_t columns) { screen.told = columns; });
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(dialogue::run(in, out, out, no_pause, {&progress}), 0);
    EXPECT_EQ(out.str(), plain_output());

    ASSERT_GT(screen.draws.size(), 100u);
    const std::regex whole(
        "(logs/huge-1|\\.\\.\\.[-a-z0-9/]+): [0-9.]+ [KMG]iB of 1\\.4 GiB, 2\\.5 MiB/s *");
    for (std::size_t i = 0; i + 1 < screen.draws.size(); ++i) {
        const Screen::Draw& draw = screen.draws[i];
        ASSERT_TRUE(std::regex_match(draw.row, whole)) << "draw " << i << ": " << draw.row;
        std::size_t shows = draw.row.find_last_not_of(' ') + 1;
        ASSERT_LE(shows, draw.told) << "draw " << i << ": " << draw.row;
    }
    const Screen::Draw& last = screen.draws.back();
    EXPECT_EQ(last.row.find_first_not_of(' '), std::string::npos) << last.row;
    EXPECT_EQ(screen.told, 0u) << "still told a line shows once it is erased";
    EXPECT_LT(screen.furthest, static_cast<std::size_t>(c.columns))
        << "the line took the last column";
}

// Wide enough for the whole name, the line grows and shrinks (1023.9 MiB, then 1.0 GiB); narrow,
// the name is cut to fill the width.
INSTANTIATE_TEST_SUITE_P(Terminals, OnScreen,
                         ::testing::Values(ScreenCase{"Wide", 80}, ScreenCase{"Narrow", 40}),
                         [](const auto& info) { return std::string(info.param.what); });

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
