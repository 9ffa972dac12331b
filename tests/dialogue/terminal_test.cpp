// linecount at a real terminal (a pseudo-terminal): the prompt shows before any input, and after
// "EXIT" one key, without Enter or echo, ends the run with status 0 and the terminal restored;
// where the build edits lines, the editing keys, Tab completion and the history across runs. Every
// run gets a HOME and an XDG_STATE_HOME of its own, inside the test's temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr bool edits_lines = LINECOUNT_EDITS_LINES;

// Reads from `fd` until `text` has appeared in `seen` or 10 seconds have passed.
bool read_until(int fd, std::string& seen, const std::string& text) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits up to 10 seconds for the terminal behind `master` to take single keys (no ICANON), as the
// line editor sets it while it reads: keys written before that would meet the kernel's own line
// editing instead. The editor shows the prompt before it takes the terminal, so the prompt on the
// screen is not enough.
bool wait_single_keys(int master) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        termios now{};
        if (::tcgetattr(master, &now) != 0) return false;
        if ((now.c_lflag & ICANON) == 0) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
}

// Types `keys` where the program waits for a line: once the editor has the terminal, where the
// build has one; at once where the terminal's own line editing takes them.
bool type(int master, std::string_view keys) {
    if (edits_lines && !wait_single_keys(master)) return false;
    return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// Waits up to 10 seconds for `child`; returns its wait status, or -1 after killing it.
int wait_for(pid_t child) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// A wait status as words, for failure messages.
std::string described(int status) {
    if (status == -1) return "did not end";
    if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// How a run of linecount on a new pseudo-terminal is set up.
struct RunSetup {
    // "NAME=value" settings over TERM=xterm, HOME=DIR/home and XDG_STATE_HOME=DIR/state.
    std::vector<std::string> environment = {};
    std::string output = {};  // standard output to this file instead, if named
    std::string errors = {};  // standard error to this file instead, if named
    unsigned short columns = 80;
    std::vector<int> ignored = {};  // signals the parent leaves ignored
    // Run by a shell script, `linecount; echo after=$?`, started as an interactive shell starts
    // a command line: in a process group of its own, in the terminal's foreground.
    bool under_shell = false;
};

// The process `parent` started, once there is one (10 seconds at most); -1 if none.
pid_t child_of(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        std::ifstream in(children);
        pid_t pid = -1;
        if (in >> pid) return pid;
        ::usleep(1000);
    } while (Clock::now() < deadline);
    return -1;
}

// A run of linecount on a new pseudo-terminal, in `dir`; `master` is the terminal's other end,
// -1 when there is no pseudo-terminal.
struct TerminalRun {
    int master = -1;
    pid_t child = -1;  // linecount, or what runs the shell script above it
    bool under_shell = false;

    TerminalRun(const std::string& dir, const RunSetup& setup = {}) {
        int slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = setup.columns;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            master = -1;
            return;
        }
        child = ::fork();
        if (child == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(master);
            if (!setup.output.empty()) {
                int fd = ::open(setup.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
            }
            if (!setup.errors.empty()) {
                int fd = ::open(setup.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(125);
            }
            // SIGQUIT dumps core: not here.
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            // As at a shell's prompt, whatever the test runner left ignored (a job in the
            // background has SIGINT and SIGQUIT ignored).
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : setup.ignored) ::signal(sig, SIG_IGN);
            // Never the user's own history.
            ::setenv("TERM", "xterm", 1);
            ::setenv("HOME", (dir + "/home").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
            for (const std::string& setting : setup.environment) {
                std::string name = setting.substr(0, setting.find('='));
                ::setenv(name.c_str(), setting.substr(name.size() + 1).c_str(), 1);
            }
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            if (setup.under_shell) {
                // As an interactive shell runs a command line: in a process group of its own, in
                // the terminal's foreground; this process waits for it and ends as it did.
                pid_t job = ::fork();
                if (job == 0) {
                    ::setpgid(0, 0);
                    ::signal(SIGTTOU, SIG_IGN);
                    ::tcsetpgrp(0, ::getpid());
                    ::signal(SIGTTOU, SIG_DFL);
                    ::execl("/bin/sh", "sh", "-c", "\"$0\"; echo after=$?", LINECOUNT_BINARY,
                            static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                int status = 0;
                while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
                }
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            } else {
                ::execl(LINECOUNT_BINARY, "linecount", static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(slave);
        under_shell = setup.under_shell;
    }
    ~TerminalRun() {
        if (child > 0) wait_for(child);
        if (master >= 0) ::close(master);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // The wait status once the run has ended (-1 if it did not end within 10 seconds).
    int wait_status() {
        int status = wait_for(child);
        child = -1;
        return status;
    }
    // linecount's process: the child, or the script's child (-1 if it never started).
    pid_t program() const { return under_shell ? child_of(child_of(child)) : child; }

    // The exit status once the run has ended (-1 if it did not end within 10 seconds, or died
    // of a signal).
    int status() {
        int status = wait_status();
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

constexpr const char* prompt = "Directory to get files of (type \"exit\" to close): ";

// How the pause ends: a key (Ctrl-C is a key like any other there), or a termination signal,
// after which the terminal must be as it was.
struct PauseEnd {
    const char* what;
    const char* key;       // written to the terminal, after the signal; or null
    int signal;            // sent to the program first, or 0
    bool ignored = false;  // the parent left the signal ignored: the pause goes on waiting
};

void PrintTo(const PauseEnd& end, std::ostream* out) {
    *out << end.what;
}

class Terminal : public ::testing::TestWithParam<PauseEnd> {};

TEST_P(Terminal, PromptFirstThenThePauseEndsWithTheTerminalRestored) {
    const PauseEnd& end = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("EXIT");
    RunSetup setup;
    if (end.ignored) setup.ignored = {end.signal};
    TerminalRun run(tmp.path(), setup);
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";

    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << "no prompt before input; saw: " << seen;
    ASSERT_TRUE(type(run.master, "EXIT\n"));
    ASSERT_TRUE(read_until(run.master, seen, "Press any key to continue . . . ")) << seen;
    EXPECT_NE(seen.find("Total Lines:0\r\nTotal Files:0\r\n"), std::string::npos) << seen;

    // While it waits the terminal takes single keys without echo, and Ctrl-C is one of them.
    termios waiting{};
    ASSERT_EQ(::tcgetattr(run.master, &waiting), 0);
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | ISIG), 0u);

    if (end.signal != 0) {
        ASSERT_EQ(::kill(run.child, end.signal), 0);
    }
    if (end.key != nullptr) {
        ASSERT_EQ(::write(run.master, end.key, 1), 1);
    }
    int status = run.wait_status();
    ASSERT_NE(status, -1) << "the run did not end";
    if (end.key != nullptr) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << described(status);
        std::string after_key;
        read_until(run.master, after_key, "\r\n");
        EXPECT_EQ(after_key, "\r\n") << "the key was echoed or the newline is missing";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << described(status);
    }

    termios after{};
    ASSERT_EQ(::tcgetattr(run.master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG)
        << "terminal left changed";
}

INSTANTIATE_TEST_SUITE_P(PauseEnds, Terminal,
                         ::testing::Values(PauseEnd{"Key", "k", 0}, PauseEnd{"CtrlC", "\x03", 0},
                                           PauseEnd{"Sigterm", nullptr, SIGTERM},
                                           PauseEnd{"Sighup", nullptr, SIGHUP},
                                           PauseEnd{"Sigint", nullptr, SIGINT},
                                           PauseEnd{"Sigquit", nullptr, SIGQUIT},
                                           PauseEnd{"IgnoredSigintThenKey", "k", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.what); });

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Keys typed while a line is edited, and what the run shows next (the terminal writes CR LF). A
// step that ends a line waits for the next prompt too: keys sent before it would meet the
// terminal's own line discipline, not the editor.
struct Step {
    std::string keys;
    std::string shows;
};

struct Typing {
    const char* what;
    std::vector<Step> steps;
    int status;
    std::vector<std::string> environment = {};
};

void PrintTo(const Typing& typing, std::ostream* out) {
    *out << typing.what;
}

class Editing : public ::testing::TestWithParam<Typing> {};

TEST_P(Editing, KeysAtThePromptGiveTheLineTyped) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    const Typing& typing = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    tmp.dir("my logs");
    tmp.file("my logs/f", "x\n");
    tmp.dir("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5");  // данные
    tmp.file("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/f", "x\n");
    tmp.dir("my notes");
    tmp.file("my file", "not a directory\n");
    std::filesystem::create_symlink("my file", tmp.fs_path() / "file link");
    std::filesystem::create_directory_symlink("logs", tmp.fs_path() / "linked dir");
    tmp.dir("EXIT");
    TerminalRun run(tmp.path(), {.environment = typing.environment});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";

    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    for (const Step& step : typing.steps) {
        std::size_t from = seen.size();
        ASSERT_TRUE(wait_single_keys(run.master)) << "the editor never took the terminal";
        ASSERT_EQ(::write(run.master, step.keys.data(), step.keys.size()),
                  static_cast<ssize_t>(step.keys.size()));
        std::string after;
        bool shown = read_until(run.master, after, step.shows);
        seen += after;
        ASSERT_TRUE(shown) << "after " << step.keys << ": " << seen.substr(from);
    }
    EXPECT_EQ(run.status(), typing.status) << seen;
    EXPECT_EQ(seen.find("^D"), std::string::npos) << seen;
}

const std::string next_prompt = std::string("\r\n") + prompt;
const std::string counted_a = "Number of lines for file logs/a.txt is 3\r\nTotal Lines:3\r\n";
const std::string counted_f = "Number of lines for file my logs/f is 2\r\n";
const std::string counted_u =
    "Number of lines for file "
    "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/f is 2\r\n";
const std::string files_1 = "Total Files:1" + next_prompt;
const Step end_of_input{"\x04", "Error(2) opening \r\n"};

INSTANTIATE_TEST_SUITE_P(
    Typed, Editing,
    ::testing::Values(
        Typing{"TabCompletesANameWithABlank",
               {{"my l\t\n", counted_f + "Total Lines:2\r\n" + files_1}, end_of_input},
               2},
        Typing{"TabListsCandidatesThenCompletes",
               {{"my\t\t", "\nmy logs  my notes  \r\n"},
                {"l\t\n", counted_f + "Total Lines:2\r\n" + files_1},
                end_of_input},
               2},
        // Only directories are what the prompt asks for: a link to a file is not one.
        Typing{"TabPassesOverALinkToAFile", {{"file\t\n", "Error(2) opening file\r\n"}}, 2},
        Typing{"TabCompletesALinkToADirectory",
               {{"linked\t\n", "Number of lines for file linked dir/a.txt is 3\r\n"}, end_of_input},
               2},
        Typing{"TabTwiceGoesIntoTheDirectoryAndBackspaceBack",
               {{"log\t\t\x7f\n", counted_a + files_1}, end_of_input},
               2},
        Typing{"TabCompletesNonAsciiNames",
               {{"\xd0\xb4\t\n", counted_u + "Total Lines:2\r\n" + files_1}, end_of_input},
               2,
               {"LC_ALL=C.UTF-8"}},
        Typing{"NonAsciiInThePlainCLocale",
               {{"\xd0\xb4\t\n", counted_u + "Total Lines:2\r\n" + files_1}, end_of_input},
               2,
               {"LC_ALL=C"}},
        // ←←, Backspace, Ctrl-A, Ctrl-E, Home, Delete, End, Ctrl-W, Ctrl-U and →→ as in a shell.
        Typing{"EditingKeys",
               {{"lgs\x1b[D\x1b[D\x7fx\x01\x05q\x1b[H\x1b[3~\x1b[Fzz\x17"
                 "junk\x15logs\x1b[D\x1b[D\x1b[C\x1b[C\n",
                 counted_a + files_1},
                end_of_input},
               2},
        Typing{"CtrlDOnAnEmptyLineEndsInput", {end_of_input}, 2},
        Typing{"CtrlDWithTextDeletesUnderTheCursor",
               {{"logsx\x1b[D\x04\n", counted_a + files_1}, end_of_input},
               2},
        Typing{"TheRestOfTheAnswerIsTheNextName",
               {{"logs\n", counted_a + files_1},
                {"logs\n", "(n)one:"},
                {"both\n", counted_a + "Total Files:1" + next_prompt + "Reset Counts?"},
                {"n\n", "Error(2) opening th\r\n"}},
               2},
        Typing{"ExitThenThePause",
               {{"logs\n", counted_a + files_1},
                {"EXIT\n", "(n)one:"},
                {"n\n", "Press any key to continue . . . "},
                {"k", "\r\n"}},
               0}),
    [](const auto& info) { return std::string(info.param.what); });

// The state of `pid` as /proc shows it ('S' sleeping, 'T' stopped...); 0 once it is gone.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

// Waits up to 10 seconds for `pid` to stop.
bool wait_stopped(pid_t pid) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (state_of(pid) != 'T') {
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
    return true;
}

bool terminal_as_before(int master) {
    termios now{};
    return ::tcgetattr(master, &now) == 0 &&
           (now.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

// A signal sent to linecount alone while it waits at the prompt, under a shell script.
struct PromptSignal {
    const char* what;
    int signal;
    bool ignored = false;  // by the parent: the prompt goes on
};

void PrintTo(const PromptSignal& c, std::ostream* out) {
    *out << c.what;
}

class PromptSignals : public ::testing::TestWithParam<PromptSignal> {};

// It ends linecount as it ends a program without a handler, once the terminal is put back, and
// the script above goes on; the parent's ignored signal leaves the prompt waiting.
TEST_P(PromptSignals, EndTheProgramAloneWithTheTerminalPutBack) {
    const PromptSignal& c = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    RunSetup setup{.under_shell = true};
    if (c.ignored) setup.ignored = {c.signal};
    TerminalRun run(tmp.path(), setup);
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    if (edits_lines) {
        ASSERT_TRUE(wait_single_keys(run.master)) << "the editor never took the terminal";
    }
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    ASSERT_EQ(::kill(program, c.signal), 0);
    int status = c.signal + 128;
    if (c.ignored) {
        ASSERT_TRUE(type(run.master, "logs\n"));
        ASSERT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
        ASSERT_TRUE(type(run.master, "\x04"));
        status = 2;
    }
    const std::string after = "after=" + std::to_string(status) + "\r\n";
    EXPECT_TRUE(read_until(run.master, seen, after)) << "the script did not go on; saw: " << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    EXPECT_TRUE(terminal_as_before(run.master)) << "terminal left changed";
}

INSTANTIATE_TEST_SUITE_P(AtThePrompt, PromptSignals,
                         ::testing::Values(PromptSignal{"Sigterm", SIGTERM},
                                           PromptSignal{"Sighup", SIGHUP},
                                           PromptSignal{"Sigint", SIGINT},
                                           PromptSignal{"Sigquit", SIGQUIT},
                                           PromptSignal{"IgnoredSigint", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Ctrl-Z at the prompt stops the command line with the terminal put back for the shell; resumed,
// the editor takes the terminal again and the line goes on where it was.
TEST(Prompt, StoppedAndResumedTheLineGoesOn) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    TerminalRun run(tmp.path(), {.under_shell = true});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "lo"));
    ASSERT_TRUE(read_until(run.master, seen, std::string(prompt) + "lo")) << seen;
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
    ASSERT_TRUE(wait_stopped(program)) << "Ctrl-Z did not stop it";
    EXPECT_TRUE(terminal_as_before(run.master)) << "stopped with the terminal changed";
    ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
    ASSERT_TRUE(type(run.master, "gs\n"));
    ASSERT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
    ASSERT_TRUE(type(run.master, "\x04"));
    EXPECT_TRUE(read_until(run.master, seen, "after=2\r\n")) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
}

// A window made narrower while a line is edited changes nothing in the line.
TEST(Prompt, AResizeKeepsTheLine) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    TerminalRun run(tmp.path());
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "lo"));
    ASSERT_TRUE(read_until(run.master, seen, std::string(prompt) + "lo")) << seen;
    winsize narrower{};
    narrower.ws_row = 24;
    narrower.ws_col = 60;
    ASSERT_EQ(::ioctl(run.master, TIOCSWINSZ, &narrower), 0);  // SIGWINCH to the program
    ASSERT_TRUE(type(run.master, "gs\n"));
    ASSERT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
    ASSERT_TRUE(type(run.master, "\x04"));
    EXPECT_EQ(run.status(), 2) << seen;
}

// A file that takes long to count: 1 TiB with a byte every 64 MiB, read back as zeros. False where
// the file system cannot hold one.
bool make_slow_file(const testing_support::TempDir& tmp) {
    tmp.dir("slow");
    std::string big = tmp.file("slow/big");
    if (::truncate(big.c_str(), off_t{1} << 40) != 0) return false;
    // A byte at the start of every 64 MiB: holes are passed over, but no window starts in one.
    int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0;
    for (off_t at = 0; written && at < off_t{1} << 40; at += off_t{64} << 20) {
        written = ::pwrite(fd, "x", 1, at) == 1;
    }
    if (fd >= 0) ::close(fd);
    return written;
}

// Reads from `fd` whatever is left, to its end (10 seconds at most).
void read_rest(int fd, std::string& seen) {
    read_until(fd, seen, std::string(1, '\0'));
}

// What the terminal's last line shows once `bytes` have been written to it: the text after the
// last newline, each carriage return writing over it again from the first column.
std::string last_line_shown(const std::string& bytes) {
    std::size_t newline = bytes.rfind('\n');
    std::string line;
    std::size_t column = 0;
    for (char c : bytes.substr(newline == std::string::npos ? 0 : newline + 1)) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (column < line.size()) {
            line[column] = c;
        } else {
            line += c;
        }
        ++column;
    }
    return line;
}

// The processor time `pid` has used so far, in seconds; -1 when it cannot be read.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;  // state to cmajflt
    long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until `pid` has used `seconds` of processor time: 120 seconds of the clock at most, as a
// machine shared with other tests may run it slowly.
bool wait_cpu(pid_t pid, double seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (cpu_seconds(pid) < seconds) {
        if (Clock::now() >= deadline || cpu_seconds(pid) < 0) return false;
        ::usleep(10000);
    }
    return true;
}

// A signal that ends the run while the progress line shows.
struct ProgressSignal {
    const char* what;
    int signal;
};

void PrintTo(const ProgressSignal& c, std::ostream* out) {
    *out << c.what;
}

class ProgressSignals : public ::testing::TestWithParam<ProgressSignal> {};

// It erases the line before the program dies of it: the screen's last line is left blank.
TEST_P(ProgressSignals, EraseTheLineBeforeTheProgramEnds) {
    const ProgressSignal& c = GetParam();
    testing_support::TempDir tmp;
    if (!make_slow_file(tmp)) GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    TerminalRun run(tmp.path(), {.environment = {"LINECOUNT_WORKERS=1"}});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "slow\n"));
    ASSERT_TRUE(read_until(run.master, seen, "slow/big: ")) << "no progress line; saw: " << seen;
    ASSERT_EQ(::kill(run.child, c.signal), 0);
    int status = run.wait_status();
    read_rest(run.master, seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << described(status);
    const std::string last = last_line_shown(seen);
    EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << "the screen ends with: " << last;
}

INSTANTIATE_TEST_SUITE_P(WhileAFileCounts, ProgressSignals,
                         ::testing::Values(ProgressSignal{"Sigint", SIGINT},
                                           ProgressSignal{"Sigterm", SIGTERM},
                                           ProgressSignal{"Sighup", SIGHUP},
                                           ProgressSignal{"Sigquit", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.what); });

// With standard error not a terminal (a file) no progress line is made: not a byte, however long
// a file takes.
TEST(Progress, NothingWhereStandardErrorIsNotATerminal) {
    testing_support::TempDir tmp;
    if (!make_slow_file(tmp)) GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    const std::string errors = tmp.path() + "/errors";
    TerminalRun run(tmp.path(), {.environment = {"LINECOUNT_WORKERS=1"}, .errors = errors});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "slow\n"));
    // One thread: a second and a half of its time is as long in the file, past the line's delay.
    ASSERT_TRUE(wait_cpu(run.child, 1.5)) << "the count never went on";
    ASSERT_EQ(::kill(run.child, SIGINT), 0);
    int status = run.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << described(status);
    EXPECT_EQ(testing_support::read_text(errors), "");
}

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%03o", mode);
    return text;
}

// Lines typed at the prompt are kept (mode 0600 in directories of mode 0700, no empty lines) and
// come back with ↑ in the next run.
TEST(History, RecalledWithUpInTheNextRun) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    tmp.dir("my logs");
    tmp.file("my logs/f", "x\n");
    const std::string file = tmp.path() + "/state/linecount/history";
    {
        TerminalRun run(tmp.path());
        if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
        std::string seen;
        ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
        ASSERT_TRUE(type(run.master, "logs\n"));
        ASSERT_TRUE(read_until(run.master, seen, "Total Files:1" + next_prompt)) << seen;
        // The reset answer is not a directory name and stays out of the history.
        ASSERT_TRUE(type(run.master, "my logs\n"));
        ASSERT_TRUE(read_until(run.master, seen, "(n)one:")) << seen;
        ASSERT_TRUE(type(run.master, "n\n"));
        ASSERT_TRUE(read_until(run.master, seen, "Total Files:2" + next_prompt)) << seen;
        ASSERT_TRUE(type(run.master, "\x04"));
        EXPECT_EQ(run.status(), 2) << seen;
        EXPECT_EQ(occurrences(seen, prompt), 3u) << seen;
    }
    EXPECT_EQ(testing_support::read_text(file), "logs\nmy logs\n");
    struct ::stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(octal(st.st_mode & 0777), "600");
    // The directories it made above the file are the user's alone, as the file is.
    for (const char* dir : {"/state", "/state/linecount"}) {
        ASSERT_EQ(::stat((tmp.path() + dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(octal(st.st_mode & 0777), "700") << dir;
    }

    TerminalRun run(tmp.path());
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "\x1b[A\x1b[A\n"));
    ASSERT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
    ASSERT_TRUE(type(run.master, "\x04"));
    EXPECT_EQ(run.status(), 2) << seen;
    EXPECT_EQ(testing_support::read_text(file), "logs\nmy logs\nlogs\n");
}

// A long history keeps its last 1,000 names, and never an empty line.
TEST(History, TheLast1000NamesWithoutEmptyLines) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    std::string old;
    for (int i = 1; i <= 1200; ++i)
        old += "name-" + std::to_string(i) + (i % 100 == 0 ? "\n\n" : "\n");
    tmp.dir("state/linecount");
    tmp.file("state/linecount/history", old);
    TerminalRun run(tmp.path());
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "\n"));  // an empty name: the end, and not kept
    EXPECT_EQ(run.status(), 2) << seen;
    std::string expected;
    for (int i = 201; i <= 1200; ++i) expected += "name-" + std::to_string(i) + "\n";
    EXPECT_EQ(testing_support::read_text(tmp.path() + "/state/linecount/history"), old);

    TerminalRun again(tmp.path());
    seen.clear();
    ASSERT_TRUE(read_until(again.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(again.master, "logs\n"));
    ASSERT_TRUE(read_until(again.master, seen, counted_a + files_1)) << seen;
    ASSERT_TRUE(type(again.master, "\x04"));
    EXPECT_EQ(again.status(), 2) << seen;
    EXPECT_EQ(testing_support::read_text(tmp.path() + "/state/linecount/history"),
              expected.substr(expected.find('\n') + 1) + "logs\n");
}

// A history that cannot be read or written changes nothing in the dialogue.
TEST(History, AFileThatCannotBeWrittenIsNoMatter) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    tmp.file("state", "a file where the directory would be\n");
    TerminalRun run(tmp.path());
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "logs\n"));
    ASSERT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
    ASSERT_TRUE(type(run.master, "\x04"));
    EXPECT_TRUE(read_until(run.master, seen, "Error(2) opening \r\n")) << seen;
    EXPECT_EQ(run.status(), 2) << seen;
}

// With standard output not a terminal nothing is edited: the bytes are those of a pipe.
TEST(Editing, NoneWhenStandardOutputIsNotATerminal) {
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    const std::string output = tmp.path() + "/output";
    TerminalRun run(tmp.path(), {.output = output});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    // The terminal's own line editing takes the keys, whenever they come.
    ASSERT_EQ(::write(run.master, "logs\n", 5), 5);
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, "logs\r\n")) << seen;  // the terminal's echo
    ASSERT_EQ(::write(run.master, "\x04", 1), 1);
    EXPECT_EQ(run.status(), 2);
    EXPECT_EQ(testing_support::read_text(output),
              std::string(prompt) + "Number of lines for file logs/a.txt is 3\nTotal Lines:3\n" +
                  "Total Files:1\n" + prompt +
                  "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:Error(2) opening \n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/state")) << "a history was kept";
}

}  // namespace
