// The command line: the help (-h and --help, and /? on Windows), --version, the dialogue without
// arguments, and any other argument; the usage says what holds on the system it runs on.
#include "dialogue/arguments.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr bool on_windows = LINECOUNT_ON_WINDOWS;
// Whether this build edits lines at a terminal (libedit), and so its help tells the keys.
constexpr bool edits_lines = LINECOUNT_EDITS_LINES;

enum class Output { none, usage, version };

// What one system does with the arguments: the status (-1: the dialogue runs), what goes to
// standard output, and the argument that the line on standard error names (none: no line).
struct Outcome {
    int status;
    Output out;
    const char* refused = nullptr;
};

struct ArgumentsCase {
    const char* what;
    std::vector<const char*> args;
    Outcome posix;
    Outcome windows;
};

ArgumentsCase same(const char* what, std::vector<const char*> args, Outcome outcome) {
    return {what, std::move(args), outcome, outcome};
}

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.what;
}

// The line for a refused argument, naming the help as this system's users ask for it.
std::string refusal(const char* argument) {
    return std::string("linecount: unexpected argument \"") + argument +
           "\"; directories are typed at the prompt (see " +
           (on_windows ? "linecount /?" : "linecount --help") + ")\n";
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, StatusAndWhatIsWritten) {
    const Outcome& expected = on_windows ? GetParam().windows : GetParam().posix;
    std::ostringstream out, err;
    std::optional<int> status = dialogue::handle_arguments(GetParam().args, out, err);
    EXPECT_EQ(status.value_or(-1), expected.status);
    switch (expected.out) {
        case Output::none:
            EXPECT_EQ(out.str(), "");
            break;
        case Output::usage:
            EXPECT_EQ(out.str(), dialogue::usage());
            break;
        case Output::version:
            EXPECT_EQ(out.str(),
                      "linecount 1.0.0\n"
                      "MIT licence, copyright 2026 the linecount developers; no warranty.\n");
            break;
    }
    EXPECT_EQ(err.str(), expected.refused == nullptr ? "" : refusal(expected.refused));
}

const Outcome refused_slash_question{EINVAL, Output::none, "/?"};

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        same("None", {}, {-1, Output::none}), same("Help", {"--help"}, {0, Output::usage}),
        same("Version", {"--version"}, {0, Output::version}),
        ArgumentsCase{"SlashQuestion", {"/?"}, refused_slash_question, {0, Output::usage}},
        ArgumentsCase{"SlashQuestionAndMore",
                      {"/?", "logs"},
                      refused_slash_question,
                      {EINVAL, Output::none, "logs"}},
        same("HelpThenSlashQuestion", {"--help", "/?"}, refused_slash_question),
        same("DashQuestion", {"-?"}, {EINVAL, Output::none, "-?"}),
        same("SlashH", {"/h"}, {EINVAL, Output::none, "/h"}),
        same("SlashQuestionWithMore", {"/?x"}, {EINVAL, Output::none, "/?x"}),
        same("ADirectoryName", {"logs"}, {EINVAL, Output::none, "logs"}),
        same("ShortHelp", {"-h"}, {0, Output::usage}),
        same("ShortHelpAndMore", {"-h", "logs"}, {EINVAL, Output::none, "logs"}),
        same("ShortHelpTwice", {"-h", "-h"}, {EINVAL, Output::none, "-h"}),
        same("CapitalH", {"-H"}, {EINVAL, Output::none, "-H"}),
        same("Empty", {""}, {EINVAL, Output::none, ""}),
        same("HelpAndMore", {"--help", "logs"}, {EINVAL, Output::none, "logs"}),
        same("TwoVersions", {"--version", "--version"}, {EINVAL, Output::none, "--version"})),
    [](const auto& info) { return std::string(info.param.what); });

// The usage with its lines joined and every run of blanks made one blank, so that a phrase is
// found wherever the text breaks its lines.
std::string flattened_usage() {
    std::string flat;
    for (char c : dialogue::usage()) {
        bool blank = c == ' ' || c == '\n';
        if (blank && (flat.empty() || flat.back() == ' ')) continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

struct UsageFact {
    const char* what;
    const char* phrase;
    bool on_posix;
    bool on_windows;
};

void PrintTo(const UsageFact& f, std::ostream* out) {
    *out << f.what;
}

class UsageSays : public ::testing::TestWithParam<UsageFact> {};

// Each phrase is in the usage on the systems it is true of, and on no other.
TEST_P(UsageSays, WhatHoldsHere) {
    const UsageFact& fact = GetParam();
    bool expected = on_windows ? fact.on_windows : fact.on_posix;
    std::string text = flattened_usage();
    EXPECT_EQ(text.find(fact.phrase) != std::string::npos, expected)
        << (expected ? "missing: " : "out of place: ") << fact.phrase << "\n"
        << dialogue::usage();
}

INSTANTIATE_TEST_SUITE_P(
    Facts, UsageSays,
    ::testing::Values(
        UsageFact{"WhatItDoes", "Counts the lines of every file directly inside", true, true},
        UsageFact{"TheFileLine", "Number of lines for file PATH is N", true, true},
        UsageFact{"TheResetQuestion", "which totals to reset", true, true},
        UsageFact{"TheErrorReport", "\"Error(N) opening NAME\"", true, true},
        UsageFact{"OptionsOnPosix", "Usage: linecount linecount -h | --help | --version", true,
                  false},
        UsageFact{"OptionsOnWindows", "Usage: linecount linecount -h | --help | /? | --version",
                  false, true},
        UsageFact{"EndOfInputOnPosix", "the end of input (Ctrl-D)", true, false},
        UsageFact{"CtrlDOnlyOnPosix", "Ctrl-D", true, false},
        UsageFact{"EndOfInputOnWindows", "the end of input (Ctrl-Z, then Enter)", false, true},
        UsageFact{"ExitOnPosix", "so typing exit ends the run, unless a directory of that name",
                  true, false},
        UsageFact{"ExitOnWindows",
                  "Names are case-insensitive: typing exit ends the run only where no directory "
                  "of that name exists, in any case (EXIT too)",
                  false, true},
        UsageFact{"StatusAfterExit",
                  "after EXIT 0, or the error number of the first file or listing that failed "
                  "during the run (5 for a read error, 24 for too many open files)",
                  true, true},
        UsageFact{"StatusOtherwise",
                  "otherwise the error number of the directory that did not open, or of the "
                  "first write that failed",
                  true, true},
        UsageFact{"WrongArgumentOnPosix", "22 an argument other than -h, --help or --version", true,
                  false},
        UsageFact{"WrongArgumentOnWindows", "22 an argument other than -h, --help, /? or --version",
                  false, true},
        UsageFact{"TheCountRule", "A file's count is its newlines plus one (wc -l + 1)", true,
                  true},
        UsageFact{"WhatIsPassedOver", "Entries that cannot be opened as files", true, true},
        UsageFact{"HistoryForTheRunOnly",
                  "the history is kept for the run only, and the program writes no file",
                  edits_lines, false},
        UsageFact{"UpAndDownWhereLinesAreEdited", "Up and Down recall the names", edits_lines,
                  false},
        UsageFact{"TabWhereLinesAreEdited", "Tab completes a directory's name", edits_lines, false},
        UsageFact{"UpOrDownOnlyWhereLinesAreEdited", "Up", edits_lines, false},
        UsageFact{"TabOnlyWhereLinesAreEdited", "Tab", edits_lines, false},
        UsageFact{"ManualPage", "Manual page: man linecount", true, false},
        UsageFact{"ManualOnlyOnPosix", "man linecount", true, false}),
    [](const auto& info) { return std::string(info.param.what); });

// The usage fits an 80-column terminal, and ends in one line break.
TEST(Usage, FitsTheTerminal) {
    const std::string text = dialogue::usage();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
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
