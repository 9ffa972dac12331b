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
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue/dialogue.h"
#include "dialogue/progress_line.h"
#include "tests/support/screen.h"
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
    // Every block takes 50 ms: the 1.4 GiB file takes minutes on this clock.
    std::ostringstream terminal;
    dialogue::ProgressLine progress(terminal, 80, ticking(50ms));
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(dialogue::run(in, out, out, no_pause, {&progress}), 0);

    EXPECT_EQ(out.str(), plain_output());
    const std::string shown = terminal.str();
    // The first line after a second: twenty blocks of 128 KiB, 2.5 MiB a second.
    // 1,500,000,000 bytes at 2.5 MiB a second: 571.2 seconds left.
    EXPECT_EQ(shown.find("\rlogs/huge-1: "),
              shown.find("\rlogs/huge-1: 2.5 MiB of 1.4 GiB (0%), 2.5 MiB/s, 9:32 left"))
        << shown.substr(0, 200);
    EXPECT_NE(shown.find("\rlogs/huge-1: 1.0 GiB of 1.4 GiB (71%), 2.5 MiB/s, 2:42 left"),
              std::string::npos);
    // Every line fits an 80-column terminal; the last thing written blanks the line out.
    std::regex status_line(
        "\rlogs/huge-1: [0-9.]+ [KMG]iB of 1\\.4 GiB \\([0-9]+%\\), [0-9.]+ [KMG]iB/s, "
        "[0-9:]+ left *");
    std::smatch match;
    std::size_t draws = 0;
    for (auto at = shown.cbegin(); std::regex_search(at, shown.cend(), match, status_line);
         at = match.suffix().first) {
        EXPECT_LT(match.length(0), 80);
        ++draws;
    }
    // One draw in five blocks at most (250 ms apart), over 11,444 blocks of 128 KiB.
    EXPECT_GT(draws, 100u);
    EXPECT_LE(draws, 11444u / 5 + 1);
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
    dialogue::ProgressLine progress(terminal, c.columns, ticking(50ms),
                                    [&screen](std::size_t columns) { screen.told = columns; });
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(dialogue::run(in, out, out, no_pause, {&progress}), 0);
    EXPECT_EQ(out.str(), plain_output());

    ASSERT_GT(screen.draws.size(), 100u);
    const std::regex whole(
        "(logs/huge-1|\\.\\.\\.[-a-z0-9/]+): ([0-9.]+ [KMG]iB of 1\\.4 GiB \\()?[0-9]+%\\)?"
        "(, 2\\.5 MiB/s)?, [0-9:]+ left *");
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

// Wide enough for the whole line, it grows and shrinks (1023.9 MiB, then 1.0 GiB); narrow, the
// rate and the amounts give way.
INSTANTIATE_TEST_SUITE_P(Terminals, OnScreen,
                         ::testing::Values(ScreenCase{"Wide", 80}, ScreenCase{"Narrow", 40}),
                         [](const auto& info) { return std::string(info.param.what); });

// A ProgressLine over a fake clock and a model of the terminal's screen, driven call by call.
class Drawing {
  public:
    explicit Drawing(std::size_t columns, testing_support::Screen::Resizing resizing =
                                              testing_support::Screen::Resizing::cut)
        : screen(columns, resizing),
          line(
              terminal_,
              dialogue::TerminalWidth{[this] { return static_cast<int>(screen.columns()); },
                                      [this] { return std::exchange(resized_, false); }, true,
                                      "\x1b[J"},
              [this] { return now_; }, [this](std::size_t columns) { told = columns; }) {}

    void begin(const char* name) {
        line.begin(name);
        show();
    }
    // `counted` of `size` bytes, `elapsed` after the file began.
    void advance(std::chrono::nanoseconds elapsed, std::int64_t counted, std::int64_t size) {
        now_ = Clock::time_point{} + elapsed;
        line.advance(counted, size);
        show();
    }
    void end() {
        line.end();
        show();
    }
    void resize(std::size_t columns) {
        screen.resize(columns);
        resized_ = true;
    }
    // What the row under the cursor shows.
    std::string row() const {
        std::vector<std::string> rows = screen.rows();
        return screen.row() < rows.size() ? rows[screen.row()] : "";
    }
    void type(std::string_view text) { screen.write(text); }

    testing_support::Screen screen;
    std::size_t told = 0;
    dialogue::ProgressLine line;

  private:
    void show() {
        screen.write(terminal_.str().substr(written_));
        written_ = terminal_.str().size();
    }

    std::ostringstream terminal_;
    std::size_t written_ = 0;
    Clock::time_point now_{};
    bool resized_ = false;
};

// A file at one moment of its count.
struct Moment {
    const char* what;
    const char* name;
    std::int64_t counted;
    std::int64_t size;  // 0: not known
    std::chrono::milliseconds elapsed;
    // The parts of the whole line, fullest first as they give way; null where there is none.
    const char* amounts;
    const char* percent;
    const char* rate;
    const char* left;
};

void PrintTo(const Moment& c, std::ostream* out) {
    *out << c.what;
}

class Moments : public ::testing::TestWithParam<Moment> {};

bool shows(const std::string& row, const char* part) {
    return part != nullptr && row.find(part) != std::string::npos;
}

// The percentage stands alone, first or after a blank or a parenthesis: "16%" is not "6%".
bool shows_percent(const std::string& row, const char* percent) {
    return std::regex_search(row, std::regex(std::string("(^|[ (])") + percent));
}

// At every width from 20 columns to 120 the line fits short of the last column, keeps the
// percentage and the time left, and a wider terminal never shows less than a narrower one.
TEST_P(Moments, EveryWidthFromTwentyColumnsShowsWhatIsMostUseful) {
    const Moment& c = GetParam();
    std::vector<const char*> parts = {c.amounts, c.percent, c.rate, c.left};
    std::vector<bool> before(parts.size() + 1, false);
    for (std::size_t columns = 20; columns <= 120; ++columns) {
        Drawing drawing(columns);
        drawing.begin(c.name);
        drawing.advance(c.elapsed, c.counted, c.size);
        const std::string row = drawing.row();
        SCOPED_TRACE(std::to_string(columns) + " columns: " + row);
        ASSERT_FALSE(row.empty());
        EXPECT_LT(row.size(), columns);
        EXPECT_EQ(drawing.screen.wraps(), 0u);
        // The screen model takes a byte for a column; a terminal shows a character in one.
        const auto characters =
            static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](char b) {
                return (static_cast<unsigned char>(b) & 0xC0) != 0x80;
            }));
        EXPECT_GE(drawing.told, characters);
        if (c.percent != nullptr) {
            EXPECT_TRUE(shows_percent(row, c.percent));
        }
        if (c.left != nullptr) {
            EXPECT_TRUE(shows(row, c.left));
        }
        std::vector<bool> now;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            now.push_back(i == 1 ? c.percent != nullptr && shows_percent(row, c.percent)
                                 : shows(row, parts[i]));
        }
        now.push_back(row.find(": ") != std::string::npos);  // a name, whole or cut
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_TRUE(now[i] || !before[i]) << "part " << i << " gone in a wider terminal";
        }
        before = now;
        drawing.end();
        EXPECT_EQ(drawing.row(), "");
    }
    // At 120 columns every part shows.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(parts[i] == nullptr || before[i]) << "part " << i << " not shown at 120";
    }
}

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Files, Moments,
    ::testing::Values(
        // 3 MiB of 5 GiB in 2 s: 1.5 MiB/s, 3,411.3 s left.
        Moment{"Slow", "logs/big", 3 * MiB, 5 * GiB, 2000ms, "3.0 MiB of 5.0 GiB", "0%",
               "1.5 MiB/s", "56:52 left"},
        Moment{"Fast", "a-rather-long-directory-name/data.bin", 12 * GiB, 40 * GiB, 4000ms,
               "12.0 GiB of 40.0 GiB", "30%", "3.0 GiB/s", "0:10 left"},
        Moment{"Hours", "d/f", 1 * GiB, 2000 * GiB, 3000ms, "1.0 GiB of 2.0 TiB", "0%",
               "341.3 MiB/s", "1:39:57 left"},
        Moment{"Days", "d/f", 10 * MiB, 8000 * GiB, 60000ms, "10.0 MiB of 7.8 TiB", "0%",
               "170.7 KiB/s", "568 days left"},
        Moment{"Ages", "d/f", 1, std::int64_t{1} << 62, 2000ms, "1 B of 4.0 EiB", "0%", "0 B/s",
               "999+ days left"},
        Moment{"Done", "logs/big", 5 * GiB, 5 * GiB, 2000ms, "5.0 GiB of 5.0 GiB", "100%",
               "2.5 GiB/s", "0:00 left"},
        // Nothing counted yet: no rate, so no time left.
        Moment{"NothingYet", "logs/big", 0, 5 * GiB, 1500ms, "0 B of 5.0 GiB", "0%", "0 B/s",
               nullptr},
        Moment{"SizeUnknown", "logs/big", 3 * MiB, 0, 2000ms, "3.0 MiB", nullptr, "1.5 MiB/s",
               nullptr},
        // Grown since it was opened: its size at the open tells nothing any more.
        Moment{"Grown", "logs/big", 6 * GiB, 5 * GiB, 2000ms, "6.0 GiB", nullptr, "3.0 GiB/s",
               nullptr},
        Moment{"NonAsciiName", "d/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", 3 * MiB,
               5 * GiB, 2000ms, "3.0 MiB of 5.0 GiB", "0%", "1.5 MiB/s", "56:52 left"}),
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

// 3 MiB of 5 GiB in 2 s: each step of giving way, in the order a narrowing terminal shows them.
TEST_P(Status, GivesWayInTurn) {
    const StatusCase& c = GetParam();
    std::string text = dialogue::ProgressLine::status(c.name, 3 * MiB, 5 * GiB, 2s, c.width);
    EXPECT_EQ(text, c.expected);
    EXPECT_LE(text.size(), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Status,
    ::testing::Values(
        StatusCase{"Whole", "logs/big", 79,
                   "logs/big: 3.0 MiB of 5.0 GiB (0%), 1.5 MiB/s, 56:52 left"},
        StatusCase{"FrontCut", "a-long-directory/big", 61,
                   "...ectory/big: 3.0 MiB of 5.0 GiB (0%), 1.5 MiB/s, 56:52 left"},
        StatusCase{"NeverHalfACharacter",
                   "directory/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", 60,
                   "...\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5: 3.0 MiB of 5.0 GiB (0%), 1.5 MiB/s, "
                   "56:52 left"},
        // Cut to its last 8 bytes at 59; one byte less and the rate gives way instead.
        StatusCase{"RateGoesFirst", "a-long-directory/big", 58,
                   "a-long-directory/big: 3.0 MiB of 5.0 GiB (0%), 56:52 left"},
        StatusCase{"ThenTheAmounts", "a-long-directory/big", 47,
                   "a-long-directory/big: 0%, 56:52 left"},
        StatusCase{"ThenTheName", "a-long-directory/big", 26, "0%, 56:52 left"},
        StatusCase{"TimeLeftLast", "logs/big", 12, "0%"},
        StatusCase{"NoRoomAtAll", "logs/big", 1, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// The terminal resized while the line shows, from one width to another.
struct Resize {
    const char* what;
    std::size_t from;
    std::size_t to;
    bool redrawn;  // a redraw comes between the resize and the end of the file
    testing_support::Screen::Resizing resizing = testing_support::Screen::Resizing::cut;
    std::size_t then = 0;  // a second resize, to this width, after the redraws
};

void PrintTo(const Resize& c, std::ostream* out) {
    *out << c.what;
}

class Resized : public ::testing::TestWithParam<Resize> {};

constexpr auto reflowing = testing_support::Screen::Resizing::reflow;
constexpr auto cutting = testing_support::Screen::Resizing::cut;

// After a resize no line is wider than the new width (nothing wraps), what a signal handler is
// told fits it, and once the file's line is printed nothing of the status line is left on the
// screen, nor anything of the output before it erased, in a terminal that cuts its rows and in
// one that reflows them.
TEST_P(Resized, TheLineFollowsTheNewWidthAndLeavesNothing) {
    const Resize& c = GetParam();
    Drawing drawing(c.from, c.resizing);
    // The output before the line, short enough for every width.
    drawing.type("Total Files:1\r\nprompt: logs\r\n");
    const char* name = "a-directory-whose-name-takes-room/file-counted-slowly";
    const std::int64_t size = 500 * GiB;
    drawing.begin(name);
    auto at = 1000ms;
    for (int i = 0; i < 8; ++i, at += 250ms) drawing.advance(at, at.count() * 10 * MiB, size);
    ASSERT_NE(drawing.row(), "");
    std::size_t wrapped = 0;
    for (std::size_t to : {c.to, c.then}) {
        if (to == 0) break;
        drawing.resize(to);
        wrapped = drawing.screen.wraps();
        if (!c.redrawn) continue;
        for (int i = 0; i < 8; ++i, at += 250ms) {
            drawing.advance(at, at.count() * 10 * MiB, size);
            EXPECT_LT(drawing.row().size(), to) << drawing.row();
            EXPECT_LT(drawing.told, to);
            EXPECT_GE(drawing.told, drawing.row().size());
        }
    }
    drawing.end();
    EXPECT_EQ(drawing.screen.wraps(), wrapped) << "a line wider than the terminal";
    EXPECT_EQ(drawing.told, 0u);
    EXPECT_EQ(drawing.row(), "");
    drawing.type("f is 1\r\n");
    const std::vector<std::string> rows = drawing.screen.rows();
    EXPECT_EQ(rows, (std::vector<std::string>{"Total Files:1", "prompt: logs", "f is 1"}));
    EXPECT_EQ(drawing.screen.row(), rows.size());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, Resized,
    ::testing::Values(Resize{"Narrowed", 100, 40, true}, Resize{"Widened", 40, 100, true},
                      Resize{"NarrowedToTwenty", 120, 20, true},
                      Resize{"NarrowedThenTheFileEnds", 100, 40, false},
                      Resize{"WidenedThenTheFileEnds", 40, 100, false},
                      Resize{"NarrowedByOne", 81, 80, true},
                      Resize{"NarrowedReflowing", 100, 40, true, reflowing},
                      Resize{"WidenedReflowing", 40, 100, true, reflowing},
                      Resize{"NarrowedReflowingThenTheFileEnds", 100, 40, false, reflowing},
                      Resize{"WidenedReflowingThenTheFileEnds", 40, 100, false, reflowing},
                      // The rows the line was wrapped into are joined again with the row drawn on.
                      Resize{"NarrowedThenWidenedReflowing", 100, 40, true, reflowing, 120},
                      Resize{"NarrowedThenWidened", 100, 40, true, cutting, 120},
                      // Narrowed while the line shows, and narrow to the end.
                      Resize{"NarrowedToTwentyReflowing", 120, 20, true, reflowing},
                      Resize{"NarrowedByOneReflowing", 81, 80, true, reflowing},
                      Resize{"NarrowedTwiceReflowing", 120, 60, true, reflowing, 30},
                      Resize{"NarrowedTwice", 120, 60, true, cutting, 30}),
    [](const auto& info) { return std::string(info.param.what); });

// A resize between two files is followed from the next file's first draw, even where nothing
// said the terminal was resized (another part of the program took the signal then).
TEST(Resized, TheNextFileReadsTheWidthAfresh) {
    int columns = 100;
    std::ostringstream terminal;
    Clock::time_point now{};
    dialogue::ProgressLine line(terminal, dialogue::TerminalWidth{[&columns] { return columns; }},
                                [&now] { return now; });
    line.begin("first");
    now += 2s;
    line.advance(MiB, GiB);
    line.end();
    columns = 30;
    terminal.str("");
    line.begin("a-directory-whose-name-takes-room/second");
    now += 2s;
    line.advance(MiB, GiB);
    // "\r", the line, "\r" (the cursor left at its start).
    const std::string drawn = terminal.str();
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_LT(drawn.size() - 2, 30u) << drawn;
}
// A name outside ASCII: what a signal handler is told shows, and what blanks a longer line before,
// are the columns the line takes at the terminal, not its bytes; a handler told bytes would take
// a key's echo for a wrap and blank the row above.
TEST(Status, TellsTheColumnsItTakesNotItsBytes) {
    struct Case {
        const char* name;
        std::size_t name_columns;
    };
    const Case cases[] = {{"logs/r\xc3\xa9sum\xc3\xa9.txt", 15},
                          {"logs/\xe6\x97\xa5\xe6\x9c\xac.txt", 13},
                          {"logs/\xf0\x9f\x98\x80.txt", 11},
                          {"logs/\xff\xfe.txt", 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream terminal;
        Clock::time_point now{};
        std::size_t told = 0;
        dialogue::ProgressLine line(
            terminal, 200, [&now] { return now; },
            [&told](std::size_t columns) { told = columns; });
        line.begin(c.name);
        now += 2s;
        line.advance(MiB, GiB);
        const std::string drawn = terminal.str();
        const std::string name = std::string(c.name) + ": ";
        ASSERT_EQ(drawn.substr(0, 1 + name.size()), '\r' + name) << drawn;
        const std::size_t tail = drawn.size() - 2 - name.size();  // between the two "\r"
        EXPECT_EQ(told, c.name_columns + 2 + tail) << drawn;
        line.end();
        EXPECT_EQ(told, 0u) << "still told a line shows once it is erased";
    }
}
}  // namespace
