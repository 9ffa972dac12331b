// The command line: --help and --version, the dialogue without arguments, and any other argument.
#include "dialogue/arguments.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    const char* what;
    std::vector<const char*> args;
    int status;  // -1: the dialogue runs
    const char* out_starts;
    const char* err;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.what;
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, StatusAndWhatIsWritten) {
    const ArgumentsCase& c = GetParam();
    std::ostringstream out, err;
    std::optional<int> status = dialogue::handle_arguments(c.args, out, err);
    EXPECT_EQ(status.value_or(-1), c.status);
    EXPECT_EQ(out.str().substr(0, std::string(c.out_starts).size()), c.out_starts) << out.str();
    if (std::string(c.out_starts).empty()) {
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(err.str(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgumentsCase{"None", {}, -1, "", ""},
        ArgumentsCase{"Help", {"--help"}, 0, "Usage: linecount\n", ""},
        ArgumentsCase{"Version", {"--version"}, 0, "linecount 1.0.0\n", ""},
        ArgumentsCase{"ADirectoryName",
                      {"logs"},
                      EINVAL,
                      "",
                      "linecount: unexpected argument \"logs\"; directories are typed at the "
                      "prompt (see linecount --help)\n"},
        ArgumentsCase{"ShortHelp",
                      {"-h"},
                      EINVAL,
                      "",
                      "linecount: unexpected argument \"-h\"; directories are typed at the "
                      "prompt (see linecount --help)\n"},
        ArgumentsCase{"Empty",
                      {""},
                      EINVAL,
                      "",
                      "linecount: unexpected argument \"\"; directories are typed at the prompt "
                      "(see linecount --help)\n"},
        ArgumentsCase{"HelpAndMore",
                      {"--help", "logs"},
                      EINVAL,
                      "",
                      "linecount: unexpected argument \"logs\"; directories are typed at the "
                      "prompt (see linecount --help)\n"},
        ArgumentsCase{"TwoVersions",
                      {"--version", "--version"},
                      EINVAL,
                      "",
                      "linecount: unexpected argument \"--version\"; directories are typed at "
                      "the prompt (see linecount --help)\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// The usage covers what the program does, the dialogue, its ends and statuses, and the manual;
// it fits an 80-column terminal.
TEST(Usage, SaysWhatItShould) {
    std::ostringstream out, err;
    const char* help[] = {"--help"};
    ASSERT_EQ(dialogue::handle_arguments(help, out, err), 0);
    const std::string text = out.str();
    for (const char* part : {"Counts the lines", "Number of lines for file", "reset", "EXIT",
                             "end of input", "Exit status", "22", "man linecount"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// A usage that cannot be written ends with a failing status.
TEST(Usage, AFailedWriteFails) {
    std::ostringstream err;
    std::ostream out(nullptr);
    const char* help[] = {"--help"};
    std::optional<int> status = dialogue::handle_arguments(help, out, err);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
}

}  // namespace
