// linecount at a real terminal (a pseudo-terminal): the prompt shows before any input, and after
// "EXIT" one key, without Enter or echo, ends the run with status 0 and the terminal restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// How the pause ends: a key (Ctrl-C is a key like any other there), or a termination signal,
// after which the terminal must be as it was.
struct PauseEnd {
    const char* what;
    const char* key;  // written to the terminal, or null
    int signal;       // sent to the program, or 0
};

void PrintTo(const PauseEnd& end, std::ostream* out) {
    *out << end.what;
}

class Terminal : public ::testing::TestWithParam<PauseEnd> {};

TEST_P(Terminal, PromptFirstThenThePauseEndsWithTheTerminalRestored) {
    const PauseEnd& end = GetParam();
    testing_support::TempDir tmp;
    tmp.dir("EXIT");
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here (openpty: " << std::strerror(errno) << ")";
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        // SIGQUIT dumps core: not here.
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (::chdir(tmp.path().c_str()) != 0) ::_exit(126);
        ::execl(LINECOUNT_BINARY, "linecount", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::string seen;
    ASSERT_TRUE(read_until(master, seen, "Directory to get files of (type \"exit\" to close): "))
        << "no prompt before input; saw: " << seen;
    ASSERT_EQ(::write(master, "EXIT\n", 5), 5);
    ASSERT_TRUE(read_until(master, seen, "Press any key to continue . . . ")) << seen;
    EXPECT_NE(seen.find("Total Lines:0\r\nTotal Files:0\r\n"), std::string::npos) << seen;

    // While it waits the terminal takes single keys without echo, and Ctrl-C is one of them.
    termios waiting{};
    ASSERT_EQ(::tcgetattr(master, &waiting), 0);
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | ISIG), 0u);

    if (end.key != nullptr) {
        ASSERT_EQ(::write(master, end.key, 1), 1);
    } else {
        ASSERT_EQ(::kill(child, end.signal), 0);
    }
    int status = wait_for(child);
    ASSERT_NE(status, -1) << "the run did not end";
    if (end.key != nullptr) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        std::string after_key;
        read_until(master, after_key, "\r\n");
        EXPECT_EQ(after_key, "\r\n") << "the key was echoed or the newline is missing";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << "status " << status;
    }

    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG)
        << "terminal left changed";
    ::close(master);
    ::close(slave);
}

INSTANTIATE_TEST_SUITE_P(PauseEnds, Terminal,
                         ::testing::Values(PauseEnd{"Key", "k", 0}, PauseEnd{"CtrlC", "\x03", 0},
                                           PauseEnd{"Sigterm", nullptr, SIGTERM},
                                           PauseEnd{"Sighup", nullptr, SIGHUP},
                                           PauseEnd{"Sigint", nullptr, SIGINT},
                                           PauseEnd{"Sigquit", nullptr, SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
