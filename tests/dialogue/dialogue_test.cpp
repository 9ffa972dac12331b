// The dialogue driven in-process: typed lines in, exact output and exit status out.
#include "dialogue/dialogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/win32_search.h"
#include "tests/support/temp_dir.h"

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
    std::string errors;  // what went to the error stream
};

// Takes the per-file lines out of `text`: they come in the file system's order.
Outcome split(const std::string& text, int status, int pauses, const std::string& errors = "") {
    const std::string marker = "Number of lines for file ";
    Outcome o{"", {}, status, pauses, errors};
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
        std::ostringstream err;
        int pauses = 0;
        int status = dialogue::run(in, out, err, [&](std::istream&, std::ostream&) {
            ++pauses;
            return pause_error_;
        });
        return split(out.str(), status, pauses, err.str());
    }

    void make_exit_dir() { tmp_.dir("EXIT"); }

    int pause_error_ = 0;  // what the pause returns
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

TEST_F(Dialogue, ExitNamingADirectoryIsListedLikeAnyOtherName) {
    tmp_.dir("exit");
    tmp_.file("exit/inside", "1\n");
    // "exit" only spares the question: the directory is listed and the dialogue goes on.
    Outcome r = run("empty\nexit\n");
    EXPECT_EQ(r.output,
              prompt + totals(0, 0) + prompt + totals(2, 1) + prompt + question + error(2, ""));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.pauses, 0);

    // Where names are case-insensitive (Windows), "EXIT" opens that directory and ends the run.
    r = run("EXIT\n");
    if (platform::system_search) {
        EXPECT_EQ(r.output, prompt + totals(2, 1));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.pauses, 1);
    } else {
        EXPECT_EQ(r.output, prompt + error(2, "EXIT"));
        EXPECT_EQ(r.status, 2);
    }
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

TEST_F(Dialogue, EachFileIsCountedFromItsOwnBytesAlsoWhenReadAhead) {
    // Files of 16 KiB of 'x' beside files of 16 KiB of newlines: a file counted from bytes read
    // for another one shows in its count.
    tmp_.dir("mixed");
    std::multiset<std::string> files;
    for (int i = 0; i < 30; ++i) {
        tmp_.file("mixed/x" + std::to_string(i), std::string(16 * 1024, 'x'));
        tmp_.file("mixed/n" + std::to_string(i), std::string(16 * 1024, '\n'));
        files.insert("Number of lines for file mixed/x" + std::to_string(i) + " is 1\n");
        files.insert("Number of lines for file mixed/n" + std::to_string(i) + " is 16385\n");
    }
    Outcome r = run("mixed\n");
    EXPECT_EQ(r.output, prompt + totals(491'580, 60) + prompt + question + error(2, ""));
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

std::streamoff taken(std::istream& in);

// An output that records the size of every write and accepts `room` bytes; past that it fails
// every write, setting errno to `error` (0: leaves errno as it is, as a stream may).
class FullDisk : public std::streambuf {
  public:
    FullDisk(std::size_t room, std::istream& in, int error = ENOSPC)
        : room_(room), error_(error), in_(in) {}

    std::vector<std::size_t> writes;          // sizes of the writes accepted
    std::vector<std::streamoff> read_before;  // input taken before each of them
    int writes_after_failure = 0;

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        if (failed_ || static_cast<std::size_t>(n) > room_) {
            if (failed_) ++writes_after_failure;
            failed_ = true;
            if (error_ != 0) errno = error_;
            return 0;
        }
        room_ -= static_cast<std::size_t>(n);
        writes.push_back(static_cast<std::size_t>(n));
        read_before.push_back(taken(in_));
        return n;
    }

  private:
    std::size_t room_;
    int error_;
    std::istream& in_;
    bool failed_ = false;
};

// How much of `in` has been read, also once it has ended.
std::streamoff taken(std::istream& in) {
    std::ios::iostate state = in.rdstate();
    in.clear();
    std::streamoff at = in.tellg();
    in.setstate(state);
    return at;
}

TEST_F(Dialogue, EveryFailedWriteEndsTheRunAtOnceWithItsErrno) {
    make_exit_dir();
    // Prompts, file lines, totals, reset questions, and the totals of the EXIT pass last.
    const std::string typed = "ten\nfive\nn\nEXIT\nn\n";
    std::istringstream whole_in(typed);
    FullDisk whole(SIZE_MAX, whole_in);
    std::ostream whole_out(&whole);
    std::ostringstream err;
    ASSERT_EQ(
        dialogue::run(whole_in, whole_out, err, [](std::istream&, std::ostream&) { return 0; }), 0);
    ASSERT_GE(whole.writes.size(), 10u);

    // Fail at each write in turn, with errno set by the stream or left at 0 (then EIO).
    std::size_t before = 0;
    for (std::size_t failing = 0; failing < whole.writes.size(); ++failing) {
        for (int error : {ENOSPC, 0}) {
            std::istringstream in(typed);
            FullDisk sink(before, in, error);
            std::ostream out(&sink);
            int pauses = 0;
            int status = dialogue::run(in, out, err, [&](std::istream&, std::ostream&) {
                ++pauses;
                return 0;
            });
            SCOPED_TRACE("write " + std::to_string(failing) + " of " +
                         std::to_string(whole.writes.size()) + ", errno " + std::to_string(error));
            EXPECT_EQ(status, error != 0 ? ENOSPC : EIO);
            EXPECT_EQ(pauses, 0);
            EXPECT_EQ(sink.writes_after_failure, 0) << "the run went on after a failed write";
            EXPECT_EQ(sink.writes.size(), failing);
            EXPECT_EQ(taken(in), whole.read_before[failing]) << "input read after a failed write";
        }
        before += whole.writes.size() > failing ? whole.writes[failing] : 0;
    }
}

// The run that a failed write ends says why on standard error, once, in the form of every
// diagnostic; the pause's failed write too.
TEST_F(Dialogue, AFailedWriteSaysWhyOnStandardError) {
    make_exit_dir();
    for (std::size_t room : {std::size_t{0}, prompt.size() + 10}) {
        std::istringstream in("ten\nEXIT\nn\n");
        FullDisk sink(room, in, EPIPE);
        std::ostream out(&sink);
        std::ostringstream err;
        EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; }),
                  EPIPE);
        EXPECT_EQ(err.str(), "linecount: write error: " + platform::message_of_errno(EPIPE) + "\n");
    }
    std::istringstream in("EXIT\n");
    FullDisk sink(SIZE_MAX, in);
    std::ostream out(&sink);
    std::ostringstream err;
    EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return ENOSPC; }),
              ENOSPC);
    // The C library's words for the errno, on Windows too (not the Win32 error of that number).
    EXPECT_EQ(err.str(), "linecount: write error: No space left on device\n");
}

// An error report that cannot be written: the run ends with the open's number, as it would
// have, and the failed write is told on standard error.
TEST_F(Dialogue, AnErrorReportThatCannotBeWrittenIsToldAndKeepsTheOpensNumber) {
    for (std::size_t room : {prompt.size(), prompt.size() + 3}) {
        std::istringstream in("nothing here\n");
        FullDisk sink(room, in, EFBIG);
        std::ostream out(&sink);
        std::ostringstream err;
        EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; }), 2);
        EXPECT_EQ(err.str(), "linecount: write error: " + platform::message_of_errno(EFBIG) + "\n");
    }
}

TEST_F(Dialogue, AFailedPauseEndsTheRunWithItsErrno) {
    make_exit_dir();
    pause_error_ = ENOSPC;
    Outcome r = run("EXIT\n");
    EXPECT_EQ(r.output, prompt + totals(0, 0));
    EXPECT_EQ(r.status, ENOSPC);
    EXPECT_EQ(r.pauses, 1);
}

TEST_F(Dialogue, ThePausesOwnWritesAreChecked) {
    if (platform::search_separator == L'\\') {
        GTEST_SKIP() << "the pause is the command processor's here, which writes on its own";
    }
    make_exit_dir();
    const std::string before_pause = prompt + totals(0, 0);
    const std::string message = "Press any key to continue . . . ";
    struct Case {
        const char* what;
        std::size_t room;  // bytes the output takes
        int status;
        std::streamoff read;  // input taken, "EXIT\n" and the key
    };
    const Case cases[] = {
        {"the message fails: no key is read", before_pause.size(), ENOSPC, 5},
        {"the newline after the key fails", before_pause.size() + message.size(), ENOSPC, 6},
        {"everything is written", SIZE_MAX, 0, 6},
    };
    for (const Case& c : cases) {
        std::istringstream in("EXIT\nk");
        FullDisk sink(c.room, in);
        std::ostream out(&sink);
        std::ostringstream err;
        EXPECT_EQ(dialogue::run(in, out, err, platform::pause_console), c.status) << c.what;
        EXPECT_EQ(taken(in), c.read) << c.what;
        EXPECT_EQ(sink.writes_after_failure, 0) << c.what;
    }
}

// Memory that cannot be had ends the run with one whole line on standard error, so that the
// shell's prompt after it starts a line of its own, and status ENOMEM.
TEST(OutOfMemory, OneLineWithItsNewline) {
    char message[256];
    const std::size_t length = platform::out_of_memory_message(message, sizeof message);
    ASSERT_GT(length, 0u);
    testing::internal::CaptureStderr();
    const int status = dialogue::report_out_of_memory();
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, ENOMEM);
    EXPECT_EQ(shown, "linecount: " + std::string(message, length) + "\n");
}

}  // namespace
