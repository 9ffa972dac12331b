// linecount at a real terminal (a pseudo-terminal): the prompt shows before any input, and after
// "EXIT" one key, without Enter or echo, ends the run with status 0 and the terminal restored;
// where the build edits lines, the editing keys, Tab completion and the history of the run; every
// signal that ends the run, and a stop, at the prompt, at the pause and while a file counts. Every
// run gets a HOME and an XDG_STATE_HOME of its own, inside the test's temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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

#include "platform/ending_signals.h"
#include "tests/support/slow_file.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each wait below waits for what its test asserts; this only ends a wait for a run that hangs, so
// that the test fails instead of holding up the suite. Generous: with 8 ThreadSanitizer runs on 2
// loaded cores, what takes 50 ms alone has taken 17 s.
constexpr auto hang_guard = std::chrono::seconds(120);

constexpr bool edits_lines = LINECOUNT_EDITS_LINES;

// Reads from `fd` until `text` has appeared in `seen` or the hang guard has passed.
bool read_until(int fd, std::string& seen, const std::string& text) {
    auto deadline = Clock::now() + hang_guard;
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

// Reads from `fd` into `seen` until `done(seen)` holds, the hang guard at most; false if it never
// did.
template <typename Done>
bool read_while_not(int fd, std::string& seen, Done done) {
    auto deadline = Clock::now() + hang_guard;
    while (!done(seen)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return done(seen);
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits (up to the hang guard) for the terminal behind `master` to take single keys (no ICANON), as
// the line editor sets it while it reads: keys written before that would meet the kernel's own line
// editing instead. The editor shows the prompt before it takes the terminal, so the prompt on the
// screen is not enough.
bool wait_single_keys(int master) {
    auto deadline = Clock::now() + hang_guard;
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

// Waits (up to the hang guard) for `child`; returns its wait status, or -1 after killing it.
int wait_for(pid_t child) {
    auto deadline = Clock::now() + hang_guard;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// Waits (up to the hang guard) for `sig`, sent to `pid`, to be taken: no longer pending, and `pid`
// asleep again (waiting for input), past its handler. Gives true at once for a signal discarded.
bool wait_handled(pid_t pid, int sig) {
    const unsigned long long bit = 1ULL << (sig - 1);
    auto deadline = Clock::now() + hang_guard;
    for (;;) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        char state = '\0';
        while (std::getline(in, line)) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
            if (line.rfind("State:", 0) == 0) {
                std::size_t at = line.find_first_not_of(" \t", 6);
                if (at != std::string::npos) state = line[at];
            }
        }
        if (!pending && state == 'S') return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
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
    bool input_from_pipe =
        false;                 // standard input a pipe instead, its other end TerminalRun::input
    bool nonblocking = false;  // the terminal left non-blocking (O_NONBLOCK), as a program may
    unsigned short columns = 80;
    std::vector<int> ignored = {};  // signals the parent leaves ignored
    // Run by a shell script, `linecount; echo after=$?`, started as an interactive shell starts
    // a command line: in a process group of its own, in the terminal's foreground. The shell is
    // /bin/sh, which puts nothing of the terminal back after its command.
    bool under_shell = false;
    // The script, linecount being "$0".
    std::string script = "\"$0\"; echo after=$?";
    rlim_t stack_limit = 0;  // the stack limit the run starts with, if not 0
};

// The process `parent` started, once there is one (the hang guard at most); -1 if none.
pid_t child_of(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    auto deadline = Clock::now() + hang_guard;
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
    int input = -1;  // the pipe's end that writes to standard input, where it is one

    TerminalRun(const std::string& dir, const RunSetup& setup = {}) {
        int slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = setup.columns;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            master = -1;
            return;
        }
        int pipe_ends[2] = {-1, -1};
        if (setup.input_from_pipe && ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            ::close(slave);
            ::close(master);
            master = -1;
            return;
        }
        child = ::fork();
        if (child == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(setup.input_from_pipe ? pipe_ends[0] : slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(master);
            if (setup.nonblocking) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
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
            if (setup.stack_limit != 0) {
                rlimit stack{setup.stack_limit, setup.stack_limit};
                if (::setrlimit(RLIMIT_STACK, &stack) != 0) ::_exit(125);
            }
            // As at a shell's prompt, whatever the test runner left ignored (a job in the
            // background has SIGINT and SIGQUIT ignored).
            for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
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
                    ::execl("/bin/sh", "sh", "-c", setup.script.c_str(), LINECOUNT_BINARY,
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
        if (setup.input_from_pipe) {
            ::close(pipe_ends[0]);
            input = pipe_ends[1];
        }
        under_shell = setup.under_shell;
    }
    ~TerminalRun() {
        if (input >= 0) ::close(input);
        if (child > 0) wait_for(child);
        if (master >= 0) ::close(master);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // The wait status once the run has ended (-1 if it did not end within the hang guard).
    int wait_status() {
        int status = wait_for(child);
        child = -1;
        return status;
    }
    // linecount's process: the child, or the script's child (-1 if it never started).
    pid_t program() const { return under_shell ? child_of(child_of(child)) : child; }

    // The exit status once the run has ended (-1 if it did not end within the hang guard, or died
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
    const char* key;                // written to the terminal, after the signal is taken; or null
    int signal;                     // sent to the program first, or 0
    bool ignored = false;           // the parent left the signal ignored: the pause goes on waiting
    bool resize = false;            // the signal (SIGWINCH) comes of the terminal's resize
    bool errors_to_a_file = false;  // standard error not the terminal: no progress line follows
    bool nonblocking = false;       // the terminal left non-blocking: the pause waits all the same
};

// Waits up to 10 seconds for `pid` to wait for input in poll, as a read of a non-blocking
// descriptor waits. False if `pid` ends first, or is still not waiting so then.
bool waits_in_poll(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        std::ifstream status(proc + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;
        }
        std::ifstream call(proc + "/syscall");
        long number = -1;
        if (call >> number) {
#ifdef SYS_poll
            if (number == SYS_poll) return true;
#endif
            if (number == SYS_ppoll) return true;
        }
        ::usleep(1000);
    } while (Clock::now() < deadline);
    return false;
}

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
    if (end.errors_to_a_file) setup.errors = tmp.path() + "/errors";
    setup.nonblocking = end.nonblocking;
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
    if (end.nonblocking) {
        ASSERT_TRUE(waits_in_poll(run.child)) << "the pause did not wait for a key";
    }

    if (end.resize) {
        winsize narrower{};
        narrower.ws_row = 24;
        narrower.ws_col = 60;
        ASSERT_EQ(::ioctl(run.master, TIOCSWINSZ, &narrower), 0);
    } else if (end.signal != 0) {
        ASSERT_EQ(::kill(run.child, end.signal), 0);
    }
    if (end.key != nullptr) {
        if (end.signal != 0) {
            ASSERT_TRUE(wait_handled(run.child, end.signal)) << "the signal was never taken";
            termios still{};
            ASSERT_EQ(::tcgetattr(run.master, &still), 0);
            EXPECT_EQ(still.c_lflag & (ICANON | ECHO | ISIG), 0u)
                << "the signal left the pause without single keys";
        }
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

INSTANTIATE_TEST_SUITE_P(
    PauseEnds, Terminal,
    ::testing::Values(PauseEnd{"Key", "k", 0}, PauseEnd{"CtrlC", "\x03", 0},
                      PauseEnd{"Sigterm", nullptr, SIGTERM}, PauseEnd{"Sighup", nullptr, SIGHUP},
                      PauseEnd{"Sigint", nullptr, SIGINT}, PauseEnd{"Sigquit", nullptr, SIGQUIT},
                      PauseEnd{"IgnoredSigintThenKey", "k", SIGINT, true},
                      // A stop where no shell can resume it is no stop.
                      PauseEnd{"SigtstpWithoutJobControlThenKey", "k", SIGTSTP},
                      PauseEnd{"ResizeThenKey", "k", SIGWINCH, false, true},
                      PauseEnd{"SigwinchThenKey", "k", SIGWINCH},
                      PauseEnd{"ResizeWithErrorsToAFileThenKey", "k", SIGWINCH, false, true, true},
                      PauseEnd{"NonBlockingTerminalThenKey", "k", 0, false, false, false, true}),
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
    bool exactly = false;  // and nothing else before it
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
        if (step.exactly) {
            EXPECT_EQ(after, step.shows) << "after " << step.keys;
        }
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
// ↑ twice with nothing to recall at the reset question: the bell each time, the cursor where it
// was (after the question's 57 columns).
const std::string bell_twice = "\r\x1b[58G\a\r\x1b[58G\a";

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
        // No history and no completion there: ↑ and Tab change nothing, "b" is the answer.
        Typing{"UpAndTabAtTheResetQuestionChangeNothing",
               {{"logs\n", counted_a + files_1},
                {"logs\n", "(n)one:"},
                {"\x1b[A\t\x1b[A\tb\n", bell_twice + "b\r\n" + counted_a + files_1, true},
                end_of_input},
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

// Waits (up to the hang guard) for `pid` to stop.
bool wait_stopped(pid_t pid) {
    auto deadline = Clock::now() + hang_guard;
    while (state_of(pid) != 'T') {
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
    return true;
}

// Waits (up to the hang guard) for `pid`, a program of one thread, to sleep: waiting for input.
bool wait_asleep(pid_t pid) {
    auto deadline = Clock::now() + hang_guard;
    while (state_of(pid) != 'S') {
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
    bool ends = true;      // else the prompt goes on as if it had not come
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
    if (c.ignored || !c.ends) {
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
                                           PromptSignal{"IgnoredSigint", SIGINT, true},
                                           PromptSignal{"IgnoredSigtstp", SIGTSTP, true},
                                           PromptSignal{"Sigwinch", SIGWINCH, false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Ctrl-Z at the prompt stops the command line with the terminal put back for the shell; resumed,
// the editor takes the terminal again, shows the prompt and what was typed again, and the line
// goes on where it was: at the first prompt and at a later one.
TEST(Prompt, StoppedAndResumedTheLineGoesOn) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    TerminalRun run(tmp.path(), {.under_shell = true});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    const std::string typed = std::string(prompt) + "lo";
    // Whether `text` shows after the first `from` bytes seen.
    auto shows_after = [&](std::size_t from, const std::string& text) {
        return read_while_not(run.master, seen, [&](const std::string& bytes) {
            return bytes.find(text, from) != std::string::npos;
        });
    };
    for (int line = 1; line <= 2; ++line) {
        SCOPED_TRACE("prompt " + std::to_string(line));
        const std::size_t asked_at = seen.rfind(prompt);
        ASSERT_TRUE(type(run.master, "lo"));
        ASSERT_TRUE(shows_after(asked_at, typed)) << seen;
        ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
        ASSERT_TRUE(wait_stopped(program)) << "Ctrl-Z did not stop it";
        EXPECT_TRUE(terminal_as_before(run.master)) << "stopped with the terminal changed";
        const std::size_t stopped_at = seen.size();
        ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
        EXPECT_TRUE(wait_single_keys(run.master)) << "the editor's mode was not set again";
        EXPECT_TRUE(shows_after(stopped_at, typed))
            << "the line was not shown again; saw: " << seen.substr(stopped_at);
        ASSERT_TRUE(type(run.master, "gs\n"));
        if (line == 1) {
            ASSERT_TRUE(shows_after(stopped_at, counted_a + files_1)) << seen;
        }
    }
    ASSERT_TRUE(read_until(run.master, seen, "(n)one:")) << seen;
    ASSERT_TRUE(type(run.master, "n\n"));
    ASSERT_TRUE(read_until(run.master, seen, "Total Files:2" + next_prompt)) << seen;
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

// A file that takes long to count, in "slow/big". False where the file system cannot hold one.
bool make_slow_file(const testing_support::TempDir& tmp) {
    tmp.dir("slow");
    return testing_support::make_slow_file(tmp.file("slow/big"));
}

// Reads from `fd` whatever is left, to its end (the hang guard at most).
void read_rest(int fd, std::string& seen) {
    read_until(fd, seen, std::string(1, '\0'));
}

// What a terminal `width` columns wide shows once `bytes` have been written to it, enough of one to
// see what a line leaves behind: text, CR, LF, the wrap after the last column, ESC [ n A (up),
// ESC [ n G (to a column), ESC [ K (erase to the row's end) and ESC [ J (to the screen's end);
// other sequences are passed over.
struct Screen {
    std::vector<std::string> rows{std::string()};
    std::size_t row = 0;
    std::size_t column = 0;
    bool wrap_pending = false;  // written in the last column: the next character goes below

    explicit Screen(std::string_view bytes, std::size_t width = 80) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\r') {
                column = 0;
                wrap_pending = false;
            } else if (c == '\n') {
                down();
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
                if (end == bytes.size()) break;
                std::size_t n = std::max(1, std::atoi(std::string(bytes.substr(i + 2)).c_str()));
                wrap_pending = false;
                if (bytes[end] == 'A') row -= std::min(row, n);
                if (bytes[end] == 'G') column = std::min(n, width) - 1;
                if (bytes[end] == 'K' && column < rows[row].size()) rows[row].resize(column);
                if (bytes[end] == 'J') {
                    if (column < rows[row].size()) rows[row].resize(column);
                    rows.resize(row + 1);
                }
                i = end;
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                if (wrap_pending) {
                    down();
                    column = 0;
                }
                std::string& text = rows[row];
                if (text.size() <= column) text.resize(column + 1, ' ');
                text[column] = c;
                if (column + 1 < width) {
                    ++column;
                } else {
                    wrap_pending = true;
                }
            }
        }
    }

    void down() {
        wrap_pending = false;
        if (++row == rows.size()) rows.emplace_back();
    }

    // The rows, one a line, for failure messages.
    std::string text() const {
        std::string all;
        for (const std::string& line : rows) all += "|" + line + "|\n";
        return all;
    }
    bool shows(std::string_view part) const {
        for (const std::string& line : rows) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Whether a row shows text after blanks: what is written after a line erased with the cursor
    // left at its end.
    bool starts_a_row_mid_line() const {
        for (const std::string& line : rows) {
            std::size_t first = line.find_first_not_of(' ');
            if (first != 0 && first != std::string::npos) return true;
        }
        return false;
    }
    // The cursor's row is blank and the cursor at its start.
    bool clean_at_cursor() const {
        return column == 0 && !wrap_pending &&
               rows[row].find_first_not_of(' ') == std::string::npos;
    }
};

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
    struct sigaction own {};
    ::sigaction(c.signal, nullptr, &own);
    if ((own.sa_flags & SA_SIGINFO) != 0)
        GTEST_SKIP() << "this build's runtime (a sanitizer) handles the signal itself";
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
    const Screen screen(seen);
    EXPECT_FALSE(screen.shows("slow/big")) << screen.text();
    EXPECT_TRUE(screen.clean_at_cursor()) << "cursor at column " << screen.column << " of\n"
                                          << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    WhileAFileCounts, ProgressSignals,
    ::testing::Values(ProgressSignal{"Sigint", SIGINT}, ProgressSignal{"Sigterm", SIGTERM},
                      ProgressSignal{"Sighup", SIGHUP}, ProgressSignal{"Sigquit", SIGQUIT},
                      // One sent while a mapped window counts is no fault.
                      ProgressSignal{"Sigbus", SIGBUS}, ProgressSignal{"Sigusr1", SIGUSR1}),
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

// Everything the file system tells of the files under `dir`, a line each, the times to the
// nanosecond (no file is read: that would change what it tells).
std::string tree_state(const std::string& dir) {
    std::string state;
    std::vector<std::filesystem::path> paths{dir};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        struct ::stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream line;
        line << path.string() << " mode " << std::oct << st.st_mode << std::dec << " size "
             << st.st_size << " inode " << st.st_ino << " atime " << st.st_atim.tv_sec << "."
             << st.st_atim.tv_nsec << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
             << " ctime " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec << "\n";
        state += line.str();
    }
    return state;
}

// ↑ recalls the names typed before in the same run (not the reset answers); nothing comes from an
// earlier run or a history file, and HOME and XDG_STATE_HOME are left exactly as they were, with
// XDG_STATE_HOME set and with it empty (where HOME would be used).
TEST(History, KeptForTheRunAloneWithNoFileReadOrWritten) {
    if (!edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    tmp.dir("my logs");
    tmp.file("my logs/f", "x\n");
    tmp.dir("home/.local/state/linecount");
    tmp.file("home/.local/state/linecount/history", "old\n");
    tmp.dir("state/linecount");
    tmp.file("state/linecount/history", "old\n");
    const std::string home = tmp.path() + "/home";
    const std::string state = tmp.path() + "/state";
    for (const char* xdg : {"XDG_STATE_HOME=", ""}) {
        SCOPED_TRACE(xdg[0] == '\0' ? "XDG_STATE_HOME set" : "XDG_STATE_HOME empty");
        const std::string home_before = tree_state(home);
        const std::string state_before = tree_state(state);
        RunSetup setup;
        if (xdg[0] != '\0') setup.environment = {xdg};
        TerminalRun run(tmp.path(), setup);
        if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
        std::string seen;
        // What shows next, after what was seen before.
        auto next = [&](const std::string& text) {
            const std::size_t from = seen.size();
            return read_while_not(run.master, seen, [&](const std::string& bytes) {
                return bytes.find(text, from) != std::string::npos;
            });
        };
        ASSERT_TRUE(next(prompt)) << seen;
        // Nothing to recall yet: ↑ leaves the line empty.
        ASSERT_TRUE(type(run.master, "\x1b[Alogs\n"));
        ASSERT_TRUE(next(counted_a + files_1)) << seen;
        ASSERT_TRUE(type(run.master, "my logs\n"));
        ASSERT_TRUE(next("(n)one:")) << seen;
        ASSERT_TRUE(type(run.master, "n\n"));
        ASSERT_TRUE(next("Total Files:2" + next_prompt)) << seen;
        // ↑↑: "my logs", then "logs".
        ASSERT_TRUE(type(run.master, "\x1b[A\x1b[A\n"));
        ASSERT_TRUE(next("(n)one:")) << seen;
        ASSERT_TRUE(type(run.master, "b\n"));
        ASSERT_TRUE(next(counted_a + files_1)) << seen;
        ASSERT_TRUE(type(run.master, "\x04"));
        EXPECT_EQ(run.status(), 2) << seen;
        EXPECT_EQ(occurrences(seen, prompt), 4u) << seen;
        EXPECT_EQ(tree_state(home), home_before);
        EXPECT_EQ(tree_state(state), state_before);
    }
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

// Whether the line editor's library is mapped into the process `pid`.
bool maps_the_editor(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libedit.so") != std::string::npos) return true;
    }
    return false;
}

// True once the file at `path` holds `text` (the hang guard at most).
bool file_holds(const std::string& path, const std::string& text) {
    auto deadline = Clock::now() + hang_guard;
    do {
        if (testing_support::read_text(path).find(text) != std::string::npos) return true;
        ::usleep(1000);
    } while (Clock::now() < deadline);
    return false;
}

// The editor's library is loaded where lines are edited, and only there: a run waiting at its
// prompt with its output sent to a file has not loaded it.
TEST(Editing, ItsLibraryIsLoadedOnlyWhereLinesAreEdited) {
    struct Case {
        const char* name;
        bool output_to_file;
        bool loaded;
    };
    for (const Case& c : {Case{"at a terminal", false, LINECOUNT_EDITS_LINES},
                          Case{"output to a file", true, false}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const std::string output = tmp.path() + "/output";
        TerminalRun run(tmp.path(), c.output_to_file ? RunSetup{.output = output} : RunSetup{});
        if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
        std::string seen;
        if (c.output_to_file) {
            ASSERT_TRUE(file_holds(output, prompt)) << testing_support::read_text(output);
        } else {
            ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
        }
        EXPECT_EQ(maps_the_editor(run.program()), c.loaded);
        if (c.output_to_file) {
            ASSERT_EQ(::write(run.master, "\x04", 1), 1);  // the terminal's own end of input
        } else {
            ASSERT_TRUE(type(run.master, "\x04"));
        }
        EXPECT_EQ(run.status(), 2);
    }
}

// Whether the process `pid` has a handler of its own for `sig` (SigCgt in its status).
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
        }
    }
    return false;
}

// The signals that end the run are handled where a terminal is kept (standard input) or a status
// line may show (standard error); with neither, the program keeps the default actions. A
// termination ends it of that signal either way.
TEST(Signals, HandledWhereATerminalHasSomethingToPutRight) {
    struct Case {
        const char* what;
        bool input_from_pipe;
        bool errors_to_a_file;
        bool handled;
    };
    for (const Case& c :
         {Case{"both terminals", false, false, true}, Case{"input a pipe", true, false, true},
          Case{"errors to a file", false, true, true},
          Case{"neither a terminal", true, true, false}}) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir tmp;
        RunSetup setup;
        setup.input_from_pipe = c.input_from_pipe;
        if (c.errors_to_a_file) setup.errors = tmp.path() + "/errors";
        TerminalRun run(tmp.path(), setup);
        if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
        std::string seen;
        ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
        EXPECT_EQ(catches(run.program(), SIGTERM), c.handled);
        // Sent once it waits for input: ThreadSanitizer's runtime holds a signal that comes while
        // the program runs until one of its own safe points, and a wait for a key that never
        // comes may reach none.
        ASSERT_TRUE(wait_asleep(run.program())) << "never waited for input";
        ASSERT_EQ(::kill(run.program(), SIGTERM), 0);
        const int status = run.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << described(status);
    }
}

// A key that sends a signal while the progress line shows, the terminal echoing it ("^C").
struct ProgressKey {
    const char* what;
    std::string name;             // of the file counted, in the directory "slow"
    bool sent_by_kill = false;    // SIGINT from another program: no echo
    unsigned short widen_to = 0;  // columns the window has when the signal comes, if wider
};

void PrintTo(const ProgressKey& c, std::ostream* out) {
    *out << c.what;
}

class ProgressKeys : public ::testing::TestWithParam<ProgressKey> {};

// Ctrl-C: neither the line nor the terminal's "^C" is left, and the cursor is at the start of the
// blank row, where the shell's prompt goes next.
TEST_P(ProgressKeys, CtrlCLeavesNothingOfTheLine) {
    const ProgressKey& c = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("slow");
    std::string big = tmp.file("slow/" + c.name);
    if (!testing_support::make_slow_file(big)) {
        GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    }
    TerminalRun run(tmp.path(), {.environment = {"LINECOUNT_WORKERS=1"}});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "slow\n"));
    ASSERT_TRUE(read_until(run.master, seen, " of 1.0 TiB")) << "no progress line; saw: " << seen;
    if (c.widen_to != 0) {
        // Widened while stopped, so that the line drawn is shorter than the window by as much.
        ASSERT_EQ(::kill(run.child, SIGSTOP), 0);
        ASSERT_TRUE(wait_stopped(run.child));
        winsize wider{};
        wider.ws_row = 24;
        wider.ws_col = c.widen_to;
        ASSERT_EQ(::ioctl(run.master, TIOCSWINSZ, &wider), 0);
    }
    if (c.sent_by_kill) {
        ASSERT_EQ(::kill(run.child, SIGINT), 0);
    } else {
        ASSERT_EQ(::write(run.master, "\x03", 1), 1);
    }
    if (c.widen_to != 0) {
        // The key's echo (and so its signal) first; SIGINT is taken before the resize is seen.
        if (!c.sent_by_kill) {
            ASSERT_TRUE(read_until(run.master, seen, "^C")) << seen;
        }
        ASSERT_EQ(::kill(run.child, SIGCONT), 0);
    }
    int status = run.wait_status();
    read_rest(run.master, seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << described(status);
    const Screen screen(seen, c.widen_to != 0 ? c.widen_to : 80);
    EXPECT_TRUE(screen.shows(std::string(prompt) + "slow"))
        << "the row above went; " << screen.text();
    EXPECT_FALSE(screen.shows("TiB")) << screen.text();
    EXPECT_FALSE(screen.shows("^C")) << screen.text();
    EXPECT_TRUE(screen.clean_at_cursor()) << "cursor at column " << screen.column << " of\n"
                                          << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    WhileAFileCounts, ProgressKeys,
    ::testing::Values(ProgressKey{"ShortLine", "big"},
                      // Cut to the whole width: the echo goes to the next row.
                      ProgressKey{"LineToTheLastColumn", std::string(120, 'x')},
                      ProgressKey{"LineToTheLastColumnSentByKill", std::string(120, 'x'), true},
                      // Two short: the echo ends in the last column.
                      ProgressKey{"LineTwoShortOfTheWidth", std::string(120, 'x'), false, 81},
                      ProgressKey{"LineTwoShortOfTheWidthSentByKill", std::string(120, 'x'), true,
                                  81}),
    [](const auto& info) { return std::string(info.param.what); });

// Ctrl-Z: the line and "^Z" are erased before the program stops; resumed, the line comes back,
// and a signal then still ends the run with the line erased.
TEST(Progress, CtrlZErasesTheLineBeforeTheStop) {
    testing_support::TempDir tmp;
    if (!make_slow_file(tmp)) GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    TerminalRun run(tmp.path(), {.environment = {"LINECOUNT_WORKERS=1"}, .under_shell = true});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "slow\n"));
    ASSERT_TRUE(read_until(run.master, seen, "slow/big: ")) << "no progress line; saw: " << seen;
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
    ASSERT_TRUE(wait_stopped(program)) << "Ctrl-Z did not stop it";
    auto erased = [](const std::string& bytes) {
        const Screen screen(bytes);
        return !screen.shows("slow/big") && !screen.shows("^Z") && screen.clean_at_cursor();
    };
    EXPECT_TRUE(read_while_not(run.master, seen, erased)) << Screen(seen).text();
    const std::size_t stopped_at = seen.size();
    ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
    EXPECT_TRUE(read_while_not(run.master, seen,
                               [&](const std::string& bytes) {
                                   return bytes.find("slow/big: ", stopped_at) != std::string::npos;
                               }))
        << "the line did not come back; saw: " << seen.substr(stopped_at);
    // The line editor's mode ended with its line: lines and echo, as before the stop.
    EXPECT_TRUE(terminal_as_before(run.master)) << "resumed with the terminal changed";
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_TRUE(read_until(run.master, seen, "after=143\r\n")) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    EXPECT_TRUE(terminal_as_before(run.master)) << "terminal left changed";
    const Screen screen(seen);
    EXPECT_FALSE(screen.shows("slow/big")) << screen.text();
    EXPECT_FALSE(screen.starts_a_row_mid_line()) << screen.text();
}

// How the dialogue reads its lines at the terminal: with the line editor (where the build has
// one), or as the terminal's own line editing gives them (TERM=dumb).
struct LineReading {
    const char* what;
    bool edited;
};

void PrintTo(const LineReading& c, std::ostream* out) {
    *out << c.what;
}

std::vector<std::string> reading_environment(const LineReading& c,
                                             std::vector<std::string> environment) {
    if (!c.edited) environment.push_back("TERM=dumb");
    return environment;
}

// Writes `keys` where the run waits for a line: once the editor has the terminal where it edits
// lines, at once where the terminal's own line editing takes them.
bool type_for(const LineReading& c, int master, std::string_view keys) {
    if (c.edited && !wait_single_keys(master)) return false;
    return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

class StoppedWhileAFileCounts : public ::testing::TestWithParam<LineReading> {};

// Ctrl-Z while a file counts, then the resumption: once the file is counted the next prompt shows
// once, not once more when the editor takes the terminal.
TEST_P(StoppedWhileAFileCounts, TheNextPromptShowsOnce) {
    const LineReading& c = GetParam();
    if (c.edited && !edits_lines) GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    if (!make_slow_file(tmp)) GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    TerminalRun run(tmp.path(), {.environment = reading_environment(c, {"LINECOUNT_WORKERS=1"}),
                                 .under_shell = true});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type_for(c, run.master, "slow\n"));
    ASSERT_TRUE(read_until(run.master, seen, "slow/big: ")) << "no progress line; saw: " << seen;
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
    ASSERT_TRUE(wait_stopped(program)) << "Ctrl-Z did not stop it";
    const std::size_t stopped_at = seen.size();
    ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
    ASSERT_TRUE(read_while_not(run.master, seen,
                               [&](const std::string& bytes) {
                                   return bytes.find("slow/big: ", stopped_at) != std::string::npos;
                               }))
        << "the line did not come back; saw: " << seen.substr(stopped_at);
    // Cut short, the file ends at once.
    ASSERT_EQ(::truncate((tmp.path() + "/slow/big").c_str(), 0), 0);
    ASSERT_TRUE(read_until(run.master, seen, "Total Files:1\r\n")) << seen;
    const std::size_t counted_at = seen.find("Total Files:1\r\n");
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    // The end of input, once the prompt is there: all the prompt's bytes came before it is read.
    ASSERT_TRUE(type_for(c, run.master, "\x04"));
    ASSERT_TRUE(read_until(run.master, seen, "after=2\r\n")) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    const std::string after = seen.substr(counted_at);
    EXPECT_EQ(occurrences(after, prompt), 1u) << after;
    EXPECT_NE(after.find("Total Files:1\r\n" + std::string(prompt) + "Reset Counts?"),
              std::string::npos)
        << after;
}

INSTANTIATE_TEST_SUITE_P(Terminals, StoppedWhileAFileCounts,
                         ::testing::Values(LineReading{"Edited", true},
                                           LineReading{"AsTheTerminalGivesThem", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The clock the progress line's rate runs on leaves out the time the process was stopped: a
// process at a terminal, in a job of its own under another as a shell would start it, stops
// itself as Ctrl-Z stops it; its parent keeps it stopped for a while, then resumes it. The
// running clock must have lost at least that while; the steady clock loses nothing.
TEST(Signals, TheRunningClockLeavesOutTheTimeStopped) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
        ::close(master);
        ::close(report[0]);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            platform::handle_ending_signals();
            struct sigaction taken {};
            ::sigaction(SIGTSTP, nullptr, &taken);
            // LLONG_MIN: no handler of the program's, a sanitizer's runtime has the signal.
            long long lost = LLONG_MIN;
            if ((taken.sa_flags & SA_SIGINFO) != 0) {
                const auto running = platform::running_clock();
                const auto steady = std::chrono::steady_clock::now();
                ::raise(SIGTSTP);
                const auto steady_gone = std::chrono::steady_clock::now() - steady;
                const auto running_gone = platform::running_clock() - running;
                lost =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(steady_gone - running_gone)
                        .count();
            }
            ::_exit(::write(report[1], &lost, sizeof lost) == sizeof lost ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) ::_exit(2);
        const auto held_from = std::chrono::steady_clock::now();
        ::usleep(200000);
        const long long held = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - held_from)
                                   .count();
        ::kill(job, SIGCONT);
        if (::waitpid(job, &status, 0) != job || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ::_exit(3);
        }
        ::_exit(::write(report[1], &held, sizeof held) == sizeof held ? 0 : 4);
    }
    ::close(slave);
    ::close(report[1]);
    long long lost = 0;
    long long held = 0;
    const bool reported = ::read(report[0], &lost, sizeof lost) == sizeof lost &&
                          ::read(report[0], &held, sizeof held) == sizeof held;
    ::close(report[0]);
    const int status = wait_for(shell);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << described(status);
    ASSERT_TRUE(reported);
    if (lost == LLONG_MIN)
        GTEST_SKIP() << "this build's runtime (a sanitizer) handles SIGTSTP itself";
    EXPECT_GE(lost, held) << "held stopped for " << held << " ns";
}

// SIGINT while the run waits for an answer, the line it asks on open.
struct OpenLine {
    const char* what;
    LineReading reading;
    bool at_pause = false;  // else at the prompt, a name half typed
    bool by_key = false;    // Ctrl-C at the terminal, else a kill from another program
};

void PrintTo(const OpenLine& c, std::ostream* out) {
    *out << c.what;
}

class OpenLineEnds : public ::testing::TestWithParam<OpenLine> {};

// The run ends the line it asked on: what comes next (the script's next output, the cursor)
// starts a line of its own, the question and what was typed left as they were above it.
TEST_P(OpenLineEnds, WhatComesNextStartsALine) {
    const OpenLine& c = GetParam();
    if (c.reading.edited && !edits_lines)
        GTEST_SKIP() << "this build reads lines without an editor";
    testing_support::TempDir tmp;
    tmp.dir("EXIT");
    // A key's signal goes to the whole foreground group, the script's shell too: no shell then.
    TerminalRun run(tmp.path(),
                    {.environment = reading_environment(c.reading, {}), .under_shell = !c.by_key});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    std::string asked = std::string(prompt) + "lo";
    if (c.at_pause) {
        ASSERT_TRUE(type_for(c.reading, run.master, "EXIT\n"));
        asked = "Press any key to continue . . . ";
        ASSERT_TRUE(read_until(run.master, seen, asked)) << seen;
        ASSERT_TRUE(wait_single_keys(run.master)) << "no single-key mode";
    } else {
        ASSERT_TRUE(type_for(c.reading, run.master, "lo"));
        ASSERT_TRUE(read_until(run.master, seen, asked)) << seen;
        if (c.reading.edited) {
            ASSERT_TRUE(wait_single_keys(run.master));
        }
    }
    const pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    if (c.by_key) {
        ASSERT_EQ(::write(run.master, "\x03", 1), 1);
        const int status = run.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << described(status);
        read_rest(run.master, seen);
        const Screen screen(seen);
        EXPECT_TRUE(screen.clean_at_cursor()) << "cursor at column " << screen.column << " of\n"
                                              << screen.text();
        ASSERT_GE(screen.row, 1u) << screen.text();
        EXPECT_EQ(screen.rows[screen.row - 1].rfind(asked, 0), 0u) << screen.text();
        return;
    }
    ASSERT_EQ(::kill(program, SIGINT), 0);
    ASSERT_TRUE(read_until(run.master, seen, "after=130\r\n")) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    const Screen screen(seen);
    std::size_t row = 0;
    while (row < screen.rows.size() && screen.rows[row].find("after=") == std::string::npos) ++row;
    ASSERT_LT(row, screen.rows.size()) << screen.text();
    EXPECT_EQ(screen.rows[row].rfind("after=130", 0), 0u) << screen.text();
    ASSERT_GE(row, 1u) << screen.text();
    EXPECT_EQ(screen.rows[row - 1].rfind(asked, 0), 0u) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(AtThePrompt, OpenLineEnds,
                         ::testing::Values(OpenLine{"EditedSigint", {"edited", true}},
                                           OpenLine{"PlainSigint", {"plain", false}},
                                           OpenLine{"EditedCtrlC", {"edited", true}, false, true},
                                           OpenLine{"PlainCtrlC", {"plain", false}, false, true},
                                           OpenLine{"PauseSigint", {"plain", false}, true},
                                           OpenLine{
                                               "EditedThenPauseSigint", {"edited", true}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Where a signal comes while the run waits.
enum class Place { prompt, pause, big_file };

struct EndingSignal {
    Place place;
    int signal;
};

std::string signal_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
        return sig == SIGRTMIN ? "RTMIN" : "RTMINplus" + std::to_string(sig - SIGRTMIN);
    }
    const char* name = ::sigabbrev_np(sig);
    return name != nullptr ? name : std::to_string(sig);
}

void PrintTo(const EndingSignal& c, std::ostream* out) {
    *out << "SIG" << signal_name(c.signal);
}

// Every signal whose default action ends a process and that a process may catch: each of the
// first 31 but those that stop, continue or are ignored by default, and the real-time ones: all
// of them at the prompt, their two ends elsewhere.
std::vector<EndingSignal> ending_signals_at(Place place) {
    std::vector<EndingSignal> cases;
    for (int sig = 1; sig < 32; ++sig) {
        switch (sig) {
            case SIGKILL:
            case SIGSTOP:
            case SIGCHLD:
            case SIGCONT:
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU:
            case SIGURG:
            case SIGWINCH:
                continue;
            default:
                cases.push_back({place, sig});
        }
    }
    if (place == Place::prompt) {
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) cases.push_back({place, sig});
    } else {
        cases.push_back({place, SIGRTMIN});
        cases.push_back({place, SIGRTMIN + 1});
        cases.push_back({place, SIGRTMAX});
    }
    return cases;
}

class EndingSignals : public ::testing::TestWithParam<EndingSignal> {};

// Sent to linecount alone under /bin/sh, which restores nothing: the terminal is left exactly as
// before (`stty -g`), the progress line erased with the cursor at its start, and the status is
// 128 + the signal.
TEST_P(EndingSignals, LeaveTheTerminalAsItWasAndEndByTheSignal) {
    const EndingSignal& c = GetParam();
    struct sigaction own {};
    ::sigaction(c.signal, nullptr, &own);
    if ((own.sa_flags & SA_SIGINFO) != 0 ||
        (own.sa_handler != SIG_DFL && own.sa_handler != SIG_IGN))
        GTEST_SKIP() << "this build's runtime (a sanitizer) handles the signal itself";
    testing_support::TempDir tmp;
    tmp.dir("EXIT");
    if (c.place == Place::big_file && !make_slow_file(tmp)) {
        GTEST_SKIP() << "no room for a sparse file of 1 TiB here";
    }
    // The big file with the workers there are (the ProgressSignals above count it in turn).
    RunSetup setup{.under_shell = true,
                   .script =
                       "echo \"before=$(stty -g).\"; \"$0\"; s=$?; "
                       "echo \"after=$s $(stty -g).\""};
    TerminalRun run(tmp.path(), setup);
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    if (c.place == Place::prompt && edits_lines) {
        ASSERT_TRUE(wait_single_keys(run.master)) << "the editor never took the terminal";
    }
    if (c.place == Place::pause) {
        ASSERT_TRUE(type(run.master, "EXIT\n"));
        ASSERT_TRUE(read_until(run.master, seen, "Press any key to continue . . . ")) << seen;
        ASSERT_TRUE(wait_single_keys(run.master)) << "no single-key mode";
    }
    if (c.place == Place::big_file) {
        ASSERT_TRUE(type(run.master, "slow\n"));
        ASSERT_TRUE(read_until(run.master, seen, "slow/big: ")) << "no progress line: " << seen;
    }
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    ASSERT_EQ(::kill(program, c.signal), 0);
    ASSERT_TRUE(read_while_not(run.master, seen, [](const std::string& bytes) {
        std::size_t after = bytes.find("after=");
        return after != std::string::npos && bytes.find(".\r\n", after) != std::string::npos;
    })) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    const std::size_t before = seen.find("before=") + 7;
    const std::string terminal = seen.substr(before, seen.find('.', before) - before);
    const std::size_t after = seen.find("after=") + 6;
    EXPECT_EQ(seen.substr(after, seen.find('.', after) - after),
              std::to_string(128 + c.signal) + " " + terminal)
        << "status and terminal after, against the terminal before";
    const Screen screen(seen);
    EXPECT_FALSE(screen.shows("slow/big")) << screen.text();
    EXPECT_FALSE(screen.starts_a_row_mid_line()) << screen.text();
}

auto ending_signal_name = [](const auto& info) { return "SIG" + signal_name(info.param.signal); };

// The ThreadSanitizer build leaves these three groups out: its runtime takes a signal that comes
// while the program runs and hands it on at its own safe points, at times never (seen: the run
// going on 240 s after SIGPIPE, SIGSYS while a file counted, 2 rows in one run of its suite).
INSTANTIATE_TEST_SUITE_P(AtThePrompt, EndingSignals,
                         ::testing::ValuesIn(ending_signals_at(Place::prompt)), ending_signal_name);
INSTANTIATE_TEST_SUITE_P(PauseEnds, EndingSignals,
                         ::testing::ValuesIn(ending_signals_at(Place::pause)), ending_signal_name);
INSTANTIATE_TEST_SUITE_P(WhileAFileCounts, EndingSignals,
                         ::testing::ValuesIn(ending_signals_at(Place::big_file)),
                         ending_signal_name);

// A stop at the pause, and what comes while the program is stopped.
struct PauseStop {
    const char* what;
    int signal;            // that stops it: SIGTSTP (its handler) or SIGSTOP (none)
    int times = 1;         // stopped and resumed so many times before the key
    bool cooked = false;   // the terminal set back to lines and echo while it is stopped
    bool ignored = false;  // by the parent: the program never stops
};

void PrintTo(const PauseStop& c, std::ostream* out) {
    *out << c.what;
}

class PauseStops : public ::testing::TestWithParam<PauseStop> {};

// A stop at the pause puts the terminal back for the shell; resumed, single keys again, however
// the terminal was left meanwhile: the next key ends the run, unechoed.
TEST_P(PauseStops, StoppedAndResumedTakesOneKeyAgain) {
    const PauseStop& c = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("EXIT");
    RunSetup setup{.under_shell = true};
    if (c.ignored) setup.ignored = {c.signal};
    TerminalRun run(tmp.path(), setup);
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(type(run.master, "EXIT\n"));
    ASSERT_TRUE(read_until(run.master, seen, "Press any key to continue . . . ")) << seen;
    ASSERT_TRUE(wait_single_keys(run.master)) << "no single-key mode";
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    for (int time = 1; time <= c.times; ++time) {
        SCOPED_TRACE("stop " + std::to_string(time));
        ASSERT_EQ(::kill(program, c.signal), 0);
        if (c.ignored) {
            ASSERT_TRUE(wait_handled(program, c.signal)) << "state " << state_of(program);
            break;
        }
        ASSERT_TRUE(wait_stopped(program)) << "it did not stop";
        if (c.signal == SIGTSTP) {
            EXPECT_TRUE(terminal_as_before(run.master)) << "stopped with the terminal changed";
        }
        if (c.cooked) {
            termios cooked{};
            ASSERT_EQ(::tcgetattr(run.master, &cooked), 0);
            cooked.c_lflag |= ICANON | ECHO | ISIG;
            ASSERT_EQ(::tcsetattr(run.master, TCSANOW, &cooked), 0);
        }
        ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
        ASSERT_TRUE(wait_single_keys(run.master)) << "no single-key mode after the resumption";
    }
    ASSERT_EQ(::write(run.master, "k", 1), 1);
    ASSERT_TRUE(read_until(run.master, seen, "after=0\r\n")) << seen;
    EXPECT_EQ(seen.find('k', seen.find("continue . . . ")), std::string::npos) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
    EXPECT_TRUE(terminal_as_before(run.master)) << "terminal left changed";
}

// Named as the ThreadSanitizer build leaves it out.
INSTANTIATE_TEST_SUITE_P(
    PauseEnds, PauseStops,
    ::testing::Values(PauseStop{"Sigtstp", SIGTSTP}, PauseStop{"SigtstpTwice", SIGTSTP, 2},
                      PauseStop{"SigstopWithTheTerminalCookedMeanwhile", SIGSTOP, 1, true},
                      PauseStop{"SigtstpIgnoredByTheParent", SIGTSTP, 1, false, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Without the line editor (TERM=dumb), a stop and a resumption (Ctrl-Z, then the shell's fg) or a
// resized window while the program waits at the prompt are no end of input: the read that the
// signal interrupted is made again, and the line typed next is listed.
struct PlainPromptSignal {
    const char* what;
    bool stop;  // Ctrl-Z and SIGCONT; otherwise a resize (SIGWINCH)
};

class PlainPromptSignals : public ::testing::TestWithParam<PlainPromptSignal> {};

TEST_P(PlainPromptSignals, AreNoEndOfInput) {
    testing_support::TempDir tmp;
    tmp.dir("logs");
    tmp.file("logs/a.txt", "a\nb\n");
    TerminalRun run(tmp.path(), {.environment = {"TERM=dumb"}, .under_shell = true});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    pid_t program = run.program();
    ASSERT_GT(program, 0) << "no linecount under the shell";
    // Asleep in its read of the line: a signal now interrupts that read.
    ASSERT_TRUE(wait_handled(program, SIGWINCH));
    if (GetParam().stop) {
        ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
        ASSERT_TRUE(wait_stopped(program)) << "Ctrl-Z did not stop it";
        ASSERT_EQ(::kill(-::getpgid(program), SIGCONT), 0);
    } else {
        winsize narrower{};
        narrower.ws_row = 24;
        narrower.ws_col = 60;
        ASSERT_EQ(::ioctl(run.master, TIOCSWINSZ, &narrower), 0);  // SIGWINCH to the program
    }
    ASSERT_TRUE(wait_handled(program, GetParam().stop ? SIGCONT : SIGWINCH));
    EXPECT_EQ(seen.find("Error("), std::string::npos) << seen;
    ASSERT_EQ(::write(run.master, "logs\n", 5), 5);
    EXPECT_TRUE(read_until(run.master, seen, counted_a + files_1)) << seen;
    ASSERT_EQ(::write(run.master, "\x04", 1), 1);
    EXPECT_TRUE(read_until(run.master, seen, "after=2\r\n")) << seen;
    EXPECT_EQ(run.status(), 0) << seen;
}

INSTANTIATE_TEST_SUITE_P(TermDumb, PlainPromptSignals,
                         ::testing::Values(PlainPromptSignal{"StopAndResume", true},
                                           PlainPromptSignal{"Resize", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A stack limit as small as `wc -l` runs with, and one a little larger.
struct SmallStack {
    const char* what;
    rlim_t limit;
    bool input_from_pipe;  // else the keys are typed at the terminal, to the line editor if any
};

void PrintTo(const SmallStack& c, std::ostream* out) {
    *out << c.what;
}

class SmallStacks : public ::testing::TestWithParam<SmallStack> {};

// The run goes as without a limit: at a terminal the line editor starts and recalls a line, the
// workers count a listing, and the end of input ends the run; so with standard input a pipe.
TEST_P(SmallStacks, TheRunGoesAsWithoutALimit) {
    const SmallStack& c = GetParam();
    struct sigaction own {};
    ::sigaction(SIGSEGV, nullptr, &own);
    if ((own.sa_flags & SA_SIGINFO) != 0)
        GTEST_SKIP() << "this build's runtime (a sanitizer) needs a larger stack of its own";
    testing_support::TempDir tmp;
    tmp.dir("logs");
    for (int i = 0; i < 100; ++i) tmp.file("logs/f" + std::to_string(i), std::string(i, '\n'));
    TerminalRun run(tmp.path(), {.input_from_pipe = c.input_from_pipe, .stack_limit = c.limit});
    if (run.master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    auto keys = [&](std::string_view typed) {
        if (c.input_from_pipe) {
            return ::write(run.input, typed.data(), typed.size()) ==
                   static_cast<ssize_t>(typed.size());
        }
        return type(run.master, typed);
    };
    std::string seen;
    ASSERT_TRUE(read_until(run.master, seen, prompt)) << seen;
    ASSERT_TRUE(keys("logs\n"));
    ASSERT_TRUE(read_until(run.master, seen, "Total Lines:5050\r\nTotal Files:100" + next_prompt))
        << seen;
    // ↑ recalls the line where the editor reads it.
    const bool edited = edits_lines && !c.input_from_pipe;
    ASSERT_TRUE(keys(edited ? "\x1b[A\n" : "logs\n"));
    ASSERT_TRUE(read_until(run.master, seen, "(n)one:")) << seen;
    ASSERT_TRUE(keys("n\n"));
    ASSERT_TRUE(read_until(run.master, seen, "Total Lines:10100\r\nTotal Files:200" + next_prompt))
        << seen;
    if (c.input_from_pipe) {
        ::close(run.input);
        run.input = -1;
    } else {
        ASSERT_TRUE(keys("\x04"));
    }
    const int status = run.wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << described(status) << seen;
}

INSTANTIATE_TEST_SUITE_P(AtATerminal, SmallStacks,
                         ::testing::Values(SmallStack{"Keys48KiB", 48 << 10, false},
                                           SmallStack{"Keys64KiB", 64 << 10, false},
                                           SmallStack{"Pipe48KiB", 48 << 10, true},
                                           SmallStack{"Pipe64KiB", 64 << 10, true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
