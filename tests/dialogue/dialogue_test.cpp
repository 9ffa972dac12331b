// The dialogue driven in-process: typed lines in, exact output and exit status out.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>

#include "temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WorkingDir;

const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
const std::string question = "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:";

std::string totals(long long lines, long long files) {
    return "Total Lines:" + std::to_string(lines) + "\nTotal Files:" + std::to_string(files) + "\n";
}

std::string error(int number, const std::string& name) {
    return "Error(" + std::to_string(number) + ") opening " + name + "\n";
}

struct Outcome {
    std::string output;  // everything but the per-file lines
    std::multiset<std::string> file_lines;
    int status;
    int pauses;
};

// Takes the per-file lines out of `text`: they come in the file system's order.
Outcome split(const std::string& text, int status, int pauses) {
    const std::string marker = "Number of lines for file ";
    Outcome o{"", {}, status, pauses};
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        // A per-file line can follow a prompt or question on the same output line.
        std::size_t file_line = text.find(marker, at);
        if (file_line != std::string::npos && file_line < end) {
            o.output += text.substr(at, file_line - at);
            o.file_lines.insert(text.substr(file_line, end - file_line));
        } else {
            o.output += text.substr(at, end - at);
        }
        at = end;
    }
    return o;
}

// Runs the dialogue in a fresh working directory holding `empty` (an empty directory), `ten`
// (two files, 10 lines) and `five` (one file, 5 lines). A directory `EXIT` is made only by the
// tests that list it: where names are case-insensitive, "exit" would open it too.
class Dialogue : public ::testing::Test {
  protected:
    Dialogue() : here_(tmp_.fs_path()) {
        tmp_.dir("empty");
        tmp_.dir("ten");
        tmp_.file("ten/a", "1\n2\n3\n4\n5\n6");  // 6 lines
        tmp_.file("ten/b", "1\n2\n3\n4");        // 4 lines
        tmp_.dir("five");
        tmp_.file("five/c", "1\n2\n3\n4\n5");  // 5 lines
        tmp_.file("ten/skip.db", "1\n2\n");    // left out
    }

    Outcome run(const std::string& typed) {
        std::istringstream in(typed);
        std::ostringstream out;
        int pauses = 0;
        int status = dialogue::run(in, out, [&](std::istream&, std::ostream&) { ++pauses; });
        return split(out.str(), status, pauses);
    }

    void make_exit_dir() { tmp_.dir("EXIT"); }

    TempDir tmp_;
    WorkingDir here_;
};

// "ten" holds 10 lines in 2 files; with "five" that is 15 lines in 3 files. The per-file lines
// come in the file system's order and are checked in the line-count tests.

TEST_F(Dialogue, ExitAsFirstLineReportsError2WithoutQuestionOrPause) {
    Outcome r = run("exit\n");
    EXPECT_EQ(r.output, prompt + error(2, "exit"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.pauses, 0);
}

TEST_F(Dialogue, EmptyLineAndEndOfInputReportAnEmptyName) {
    for (const char* typed : {"\n", ""}) {
        Outcome r = run(typed);
        EXPECT_EQ(r.output, prompt + error(2, "")) << '"' << typed << '"';
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(Dialogue, LaterPassesAskTheQuestionExceptForExit) {
    Outcome r = run("empty\nexit\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0) + prompt + error(2, "exit"));
    EXPECT_EQ(r.status, 2);

    r = run("empty\n\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0) + prompt + question + error(2, ""));

    // End of input on a later pass: the question reads nothing, then the empty name fails.
    r = run("empty\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0) + prompt + question + error(2, ""));
    EXPECT_EQ(r.status, 2);
}

TEST_F(Dialogue, OtherFormsOfExitAreOrdinaryNames) {
    for (const char* word : {"Exit", " exit", "exit ", "EXIT "}) {
        Outcome r = run(std::string("empty\n") + word + "\n");
        EXPECT_EQ(r.output, prompt + totals(0, 0) + prompt + question + error(2, word)) << word;
    }
}

TEST_F(Dialogue, ExitUpperCaseEndsAfterItsListingWithPause) {
    make_exit_dir();
    Outcome r = run("EXIT\nnever read\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pauses, 1);

    r = run("empty\nEXIT\nn\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0) + prompt + question + totals(0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pauses, 1);
}

TEST_F(Dialogue, ExitUpperCaseThatDoesNotOpenEndsThroughTheErrorReport) {
    Outcome r = run("EXIT\n");
    EXPECT_EQ(r.output, prompt + error(2, "EXIT"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.pauses, 0);
}

TEST_F(Dialogue, ResetAnswersClearWhatTheyName) {
    make_exit_dir();
    struct Case {
        const char* answer;
        long long lines, files;  // totals after "ten" then "five"
    };
    const Case cases[] = {
        {"n", 15, 3}, {"N", 15, 3}, {"x", 15, 3}, {"f", 15, 1}, {"F", 15, 1},
        {"l", 5, 3},  {"L", 5, 3},  {"b", 5, 1},  {"B", 5, 1},  {"\n\n  f", 15, 1},
    };
    for (const Case& c : cases) {
        Outcome r = run(std::string("ten\nfive\n") + c.answer + "\nEXIT\nn\n");
        EXPECT_EQ(r.output, prompt + totals(10, 2) + prompt + question + totals(c.lines, c.files) +
                                prompt + question + totals(c.lines, c.files))
            << "answer " << c.answer;
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Dialogue, TotalsCarryOverAndEachCountedFileIsReported) {
    make_exit_dir();
    Outcome r = run("ten\nfive\nn\nEXIT\nn\n");
    EXPECT_EQ(r.output, prompt + totals(10, 2) + prompt + question + totals(15, 3) + prompt +
                            question + totals(15, 3));
    const std::multiset<std::string> files = {"Number of lines for file ten/a is 6\n",
                                              "Number of lines for file ten/b is 4\n",
                                              "Number of lines for file five/c is 5\n"};
    EXPECT_EQ(r.file_lines, files);
}

TEST_F(Dialogue, BothResetsBothAndLeavesItsTailForTheNextPrompt) {
    Outcome r = run("ten\nfive\nboth\n");
    EXPECT_EQ(r.output, prompt + totals(10, 2) + prompt + question + totals(5, 1) + prompt +
                            question + error(2, "th"));
    EXPECT_EQ(r.status, 2);
}

TEST_F(Dialogue, NameWithNulByteNamesNoDirectory) {
    std::string name("empty\0x", 7);
    Outcome r = run(name + "\n");
    EXPECT_EQ(r.output, prompt + error(2, name));
    EXPECT_EQ(r.status, 2);
}

TEST_F(Dialogue, DirectoryThatNamesAFileFails) {
    Outcome r = run("ten/a\n");
    EXPECT_EQ(r.output, prompt + error(2, "ten/a"));
}

// An output that accepts `room` bytes, then fails every write with ENOSPC.
class FullDisk : public std::streambuf {
  public:
    explicit FullDisk(std::size_t room) : room_(room) {}

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        if (static_cast<std::size_t>(n) > room_) {
            errno = ENOSPC;
            return 0;
        }
        room_ -= static_cast<std::size_t>(n);
        return n;
    }

  private:
    std::size_t room_;
};

TEST_F(Dialogue, FailedOutputEndsTheRunWithTheWritesErrno) {
    // Fails at the prompt, inside a listing (at a per-file line), and at the totals.
    for (std::size_t room : {std::size_t{0}, prompt.size() + 10, prompt.size()}) {
        FullDisk sink(room);
        std::ostream out(&sink);
        std::istringstream in("ten\nten\nn\nten\nn\nEXIT\n");
        int pauses = 0;
        int status = dialogue::run(in, out, [&](std::istream&, std::ostream&) { ++pauses; });
        EXPECT_EQ(status, ENOSPC) << "room " << room;
        EXPECT_EQ(pauses, 0);
    }
}

}  // namespace
