// The memory a very long typed name costs the built program: its peak resident size, as the
// kernel accounts it for a child (wait4), against the name's length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

struct Finished {
    int status = -1;    // the exit status, or -1 when it did not exit
    long peak_kib = 0;  // ru_maxrss
};

// Runs the program with `input` on standard input and the outputs into files, in `dir`, with a
// watchdog of 60 seconds.
Finished run_program(const std::string& dir, const std::string& input, const std::string& out,
                     const std::string& err) {
    pid_t child = ::fork();
    if (child == 0) {
        int in_fd = ::open(input.c_str(), O_RDONLY);
        int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
        ::execl(LINECOUNT_BINARY, "linecount", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Finished finished;
    if (child < 0) return finished;
    int status = 0;
    struct rusage usage {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t got = 0;
    while ((got = ::wait4(child, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            ADD_FAILURE() << "the program did not end within 60 seconds";
            return finished;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got == child && WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    finished.peak_kib = usage.ru_maxrss;
    return finished;
}

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A name of 10 MB, typed as one line: the report and status of every name that does not list, the
// reason on standard error, and a peak of at most 6 times the name's length and 8 MiB.
TEST(TypedNameMemory, ATenMegabyteNamePeaksWithinSixTimesItsLength) {
    testing_support::TempDir tmp;
    constexpr std::size_t length = 10'000'000;
    const std::string input = tmp.path() + "/.input";
    {
        // Written in pieces: the test itself never holds the name, whose pages a child forked
        // from it would count as its own.
        std::FILE* file = std::fopen(input.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string piece(1'000'000, 'n');
        for (std::size_t n = 0; n < length; n += piece.size()) {
            std::fwrite(piece.data(), 1, piece.size(), file);
        }
        std::fputc('\n', file);
        std::fclose(file);
    }
    const std::string out = tmp.path() + "/.out";
    const std::string err = tmp.path() + "/.err";
    Finished finished = run_program(tmp.path(), input, out, err);
    EXPECT_EQ(finished.status, 2);
    const long budget_kib = static_cast<long>((6 * length) / 1024 + 8 * 1024);
    EXPECT_LE(finished.peak_kib, budget_kib) << "peak " << finished.peak_kib << " KiB";
    std::cout << "peak resident size: " << finished.peak_kib << " KiB for a name of " << length
              << " bytes (budget " << budget_kib << " KiB)\n";

    const std::string printed = contents(out);
    const std::string head =
        "Directory to get files of (type \"exit\" to close): Error(2) opening ";
    ASSERT_EQ(printed.size(), head.size() + length + 1);
    EXPECT_EQ(printed.compare(0, head.size(), head), 0);
    EXPECT_EQ(printed.find_first_not_of('n', head.size()), head.size() + length);
    EXPECT_EQ(printed.back(), '\n');
    const std::string said = contents(err);
    const std::string tail = ": File name too long\n";
    ASSERT_EQ(said.size(), 11 + length + tail.size());
    EXPECT_EQ(said.compare(0, 11, "linecount: "), 0);
    EXPECT_EQ(said.compare(11 + length, tail.size(), tail), 0);
}

}  // namespace
