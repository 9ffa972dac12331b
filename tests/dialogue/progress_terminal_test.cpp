// The progress line at a real terminal (a pseudo-terminal) that is resized while a file counts:
// after each resize no line is wider than the terminal, and once the file's line is printed
// nothing of the status line is left on the screen, whether the terminal cuts its rows or reflows
// them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/screen.h"
#include "tests/support/slow_file.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// linecount on a new pseudo-terminal `columns` wide, in `dir`, with one counting thread, no line
// editor (TERM=dumb: the bytes on the terminal are the program's own) and a HOME and an
// XDG_STATE_HOME of its own.
struct TerminalRun {
    int master = -1;
    pid_t child = -1;

    TerminalRun(const std::string& dir, unsigned short columns) {
        int slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            master = -1;
            return;
        }
        child = ::fork();
        if (child == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
            ::close(master);
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::setenv("TERM", "dumb", 1);
            ::setenv("HOME", (dir + "/home").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
            ::setenv("LINECOUNT_WORKERS", "1", 1);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execl(LINECOUNT_BINARY, "linecount", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(slave);
    }
    ~TerminalRun() {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (master >= 0) ::close(master);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads what the terminal shows until `done(seen)` holds; false after 20 seconds or at the end.
    bool read_until(std::string& seen, const std::function<bool(const std::string&)>& done) {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done(seen)) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool read_until(std::string& seen, const std::string& text) {
        return read_until(
            seen, [&text](const std::string& s) { return s.find(text) != std::string::npos; });
    }

    bool resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        return ::ioctl(master, TIOCSWINSZ, &size) == 0;  // SIGWINCH to the program
    }

    // The exit status once the run has ended; -1 if it did not end within 20 seconds.
    int status() {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }
};

// `text` with its escape sequences (ESC [ ... final byte) taken out.
std::string without_escapes(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7e)) ++i;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// The status lines drawn in `bytes`: the text written after each carriage return, its escape
// sequences (which take no column) left out.
std::vector<std::string> draws(const std::string& bytes) {
    std::vector<std::string> drawn;
    std::size_t at = bytes.find('\r');
    while (at != std::string::npos) {
        std::size_t next = bytes.find_first_of("\r\n", at + 1);
        drawn.push_back(without_escapes(
            bytes.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
        at = next == std::string::npos ? next : bytes.find('\r', next);
    }
    return drawn;
}

std::string without_blanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The resizes a run goes through while the line shows: each to `columns`, until a line drawn for
// them shows `part`.
struct Step {
    std::size_t columns;
    std::string part;
};

struct Resizes {
    const char* what;
    std::vector<Step> steps;
};

void PrintTo(const Resizes& c, std::ostream* out) {
    *out << c.what;
}

class ProgressAtATerminal : public ::testing::TestWithParam<Resizes> {};

// Whether `bytes` hold a status line drawn whole that fits `columns` and holds `part`.
bool drawn_within(const std::string& bytes, std::size_t columns, const std::string& part) {
    for (const std::string& draw : draws(bytes)) {
        std::size_t text = draw.find_last_not_of(' ') + 1;
        if (draw.find(" left") != std::string::npos && draw.find(part) != std::string::npos &&
            text < columns && draw.size() <= columns) {
            return true;
        }
    }
    return false;
}

TEST_P(ProgressAtATerminal, FollowsEachResizeAndLeavesNothingAfterTheFilesLine) {
    testing_support::TempDir tmp;
    const std::string dir = "a-directory-whose-name-takes-room-on-the-line";
    tmp.dir(dir);
    // Minutes of counting, until it is cut short.
    const std::string big = tmp.file(dir + "/big");
    if (!testing_support::make_slow_file(big)) GTEST_SKIP() << "no sparse file of 1 TiB";
    TerminalRun run(tmp.path(), 100);
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";

    std::string seen;
    ASSERT_TRUE(run.read_until(seen, "(type \"exit\" to close): ")) << seen;
    ASSERT_EQ(::write(run.master, (dir + "\n").data(), dir.size() + 1),
              static_cast<ssize_t>(dir.size() + 1));
    ASSERT_TRUE(run.read_until(seen, " left")) << "no progress line; saw: " << seen;

    // Each time until a line drawn for the new width shows.
    struct Resize {
        std::size_t at;  // how much of the output had been read when it was made
        std::size_t columns;
    };
    std::vector<Resize> resizes = {{0, 100}};
    for (const Step& step : GetParam().steps) {
        const std::size_t columns = step.columns;
        const std::string& part = step.part;
        ASSERT_TRUE(run.resize(static_cast<unsigned short>(columns)));
        const std::size_t at = seen.size();
        resizes.push_back({at, columns});
        ASSERT_TRUE(run.read_until(seen,
                                   [at, columns, &part](const std::string& s) {
                                       return drawn_within(s.substr(at), columns, part);
                                   }))
            << "no line drawn for " << columns << " columns; saw: " << seen.substr(at);
    }
    // Cut short, the file ends at once.
    ASSERT_EQ(::truncate(big.c_str(), 0), 0);
    const std::string report = "Number of lines for file " + dir + "/big is 1";
    ASSERT_TRUE(run.read_until(seen, "Total Files:1\r\n")) << seen;
    ASSERT_EQ(::write(run.master, "\x04", 1), 1);
    ASSERT_TRUE(run.read_until(seen, "Error(2) opening \r\n")) << seen;
    EXPECT_EQ(run.status(), 2);

    // Replayed on a screen that is resized where the output had been read to (a real terminal
    // takes the bytes in the same order), one that cuts its rows and one that reflows them.
    const std::size_t reported = seen.find(report);
    ASSERT_NE(reported, std::string::npos) << seen;
    for (std::size_t i = 0; i < resizes.size(); ++i) {
        const std::size_t from = resizes[i].at;
        const std::size_t to = i + 1 < resizes.size() ? resizes[i + 1].at : reported;
        // One line drawn before the program could know of the resize may still come.
        std::vector<std::string> drawn = draws(seen.substr(from, to - from));
        std::size_t first_fit = 0;
        while (first_fit < drawn.size() && drawn[first_fit].size() > resizes[i].columns) {
            ++first_fit;
        }
        EXPECT_LE(first_fit, i == 0 ? 0u : 1u) << "after the resize to " << resizes[i].columns;
        for (std::size_t d = first_fit; d < drawn.size(); ++d) {
            EXPECT_LE(drawn[d].size(), resizes[i].columns) << drawn[d];
            EXPECT_LT(drawn[d].find_last_not_of(' ') + 1, resizes[i].columns) << drawn[d];
        }
    }
    using Resizing = testing_support::Screen::Resizing;
    for (Resizing resizing : {Resizing::cut, Resizing::reflow}) {
        SCOPED_TRACE(resizing == Resizing::cut ? "rows cut" : "rows reflowed");
        testing_support::Screen screen(100, resizing);
        for (std::size_t i = 0; i < resizes.size(); ++i) {
            const std::size_t from = resizes[i].at;
            const std::size_t to = i + 1 < resizes.size() ? resizes[i + 1].at : seen.size();
            if (i > 0) screen.resize(resizes[i].columns);
            screen.write(std::string_view(seen).substr(from, to - from));
        }
        const std::vector<std::string> rows = screen.rows();
        std::size_t row = 0;
        while (row < rows.size() && rows[row].rfind("Number of lines", 0) != 0) ++row;
        ASSERT_LT(row + 3, rows.size()) << seen;
        // Above the report, the prompt and the name typed alone: whole where the rows reflow,
        // cut to a row where they are cut, nothing of them erased and nothing of the line left.
        std::string above;
        for (std::size_t r = 0; r < row; ++r) above += rows[r];
        const std::string asked = without_blanks("(type \"exit\" to close): " + dir);
        if (resizing == Resizing::reflow) {
            EXPECT_EQ(without_blanks(above), "Directorytogetfilesof" + asked) << above;
        } else {
            EXPECT_EQ(row, 1u) << above;
            EXPECT_EQ(rows[0].rfind("Directory to get files of", 0), 0u) << rows[0];
            EXPECT_EQ(("Directorytogetfilesof" + asked).rfind(without_blanks(rows[0]), 0), 0u)
                << rows[0];
        }
        // The report, in as many rows as it takes at the width it is written in.
        std::size_t next = row;
        std::string report_rows;
        while (next < rows.size() && rows[next] != "Total Lines:1") report_rows += rows[next++];
        EXPECT_EQ(without_blanks(report_rows), without_blanks(report));
        ASSERT_LT(next + 1, rows.size()) << seen;
        EXPECT_EQ(rows[next + 1], "Total Files:1");
        for (const std::string& shown : rows) {
            EXPECT_EQ(shown.find(" left"), std::string::npos) << "left on the screen: " << shown;
            EXPECT_EQ(shown.find("iB/s"), std::string::npos) << "left on the screen: " << shown;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resized, ProgressAtATerminal,
                         ::testing::Values(Resizes{"NarrowedThenWidened",
                                                   {{40, ""}, {120, " of "}}},
                                           // Narrowed while the line shows, and narrow to the end.
                                           Resizes{"NarrowedToTheEnd", {{40, ""}}},
                                           Resizes{"NarrowedTwiceToTheEnd", {{70, ""}, {30, ""}}}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
