// Files that open but fail to read, and opens short of descriptors, served by a fake file layer:
// no count, a diagnostic on the error stream, and the first error's number as the final status.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "count/file_counter.h"
#include "dialogue/dialogue.h"
#include "tests/count/fake_file_input.h"
#include "tests/support/file_count_print.h"
#include "tests/support/system_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using count::FileCount;

TEST(ReadErrors, TheCounterTellsAFailedReadFromACountAndFromAFileThatDoesNotOpen) {
    struct Case {
        const char* name;
        FileCount expected;
    };
    const Case cases[] = {
        {"fails-after-0", FileCount::failure(fake_files::read_fault)},  // the first read fails
        {"fails-after-100", FileCount::failure(fake_files::read_fault)},
        // Past the first buffer: the error comes after whole blocks were counted.
        {"fails-after-300000", FileCount::failure(fake_files::read_fault)},
        // A read error of another code keeps it: not every read error is EIO.
        {"invalid-after-0", FileCount::failure(fake_files::invalid_read)},
        {"invalid-after-300000", FileCount::failure(fake_files::invalid_read)},
        {"no-descriptors", FileCount::failure(fake_files::no_descriptors)},
        {"not-served", FileCount{}},
    };
    count::FileCounter counter;
    for (const Case& c : cases) {
        platform::native_path path;
        ASSERT_TRUE(platform::native_from_narrow(std::string("d/") + c.name, path));
        EXPECT_EQ(counter.count_file(path.c_str()), c.expected) << c.name;
    }
}

// The line a user reads for `path` failing with `code`, written out in the side's table.
std::string diagnostic(const std::string& path, int code) {
    return "linecount: " + path + ": " + testing_support::message_for(code) + "\n";
}

// The lines of `text`, in any order.
std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line + "\n");
    return lines;
}

TEST(ReadErrors, FailedFilesAreNotReportedOrAddedAndTheFirstErrorIsTheStatus) {
    testing_support::TempDir tmp;
    testing_support::WorkingDir here(tmp.fs_path());
    tmp.dir("broken");
    tmp.file("broken/fails-after-0");
    tmp.file("broken/fails-after-300000");
    tmp.file("broken/huge");
    tmp.dir("short");
    tmp.file("short/no-descriptors");
    tmp.dir("invalid");
    tmp.file("invalid/invalid-after-300000");
    tmp.dir("EXIT");
    const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
    const std::string question = "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:";
    const std::string huge_line = "Number of lines for file broken/huge is 1500000001\n";
    const std::string totals = "Total Lines:1500000001\nTotal Files:1\n";
    struct Case {
        const char* typed;
        std::string output;
        std::multiset<std::string> errors;
        int status;
    };
    const int read_fault = testing_support::status_for(fake_files::read_fault);
    const int no_descriptors = testing_support::status_for(fake_files::no_descriptors);
    const Case cases[] = {
        {"broken\nshort\nn\nEXIT\nn\n",
         prompt + huge_line + totals + prompt + question + totals + prompt + question + totals,
         {diagnostic("broken/fails-after-0", fake_files::read_fault),
          diagnostic("broken/fails-after-300000", fake_files::read_fault),
          diagnostic("short/no-descriptors", fake_files::no_descriptors)},
         read_fault},
        {"short\nbroken\nn\nEXIT\nn\n",
         prompt + "Total Lines:0\nTotal Files:0\n" + prompt + question + huge_line + totals +
             prompt + question + totals,
         {diagnostic("short/no-descriptors", fake_files::no_descriptors),
          diagnostic("broken/fails-after-0", fake_files::read_fault),
          diagnostic("broken/fails-after-300000", fake_files::read_fault)},
         no_descriptors},
        {"invalid\nEXIT\nn\n",
         prompt + "Total Lines:0\nTotal Files:0\n" + prompt + question +
             "Total Lines:0\nTotal Files:0\n",
         {diagnostic("invalid/invalid-after-300000", fake_files::invalid_read)},
         testing_support::status_for(fake_files::invalid_read)},
        // A run that ends through an error of its own keeps that error's status.
        {"broken\nmissing\n",
         prompt + huge_line + totals + prompt + question + "Error(2) opening missing\n",
         {diagnostic("broken/fails-after-0", fake_files::read_fault),
          diagnostic("broken/fails-after-300000", fake_files::read_fault)},
         2},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        std::ostringstream err;
        int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
        // The listing's order is the file system's: the per-file line may come anywhere in it.
        EXPECT_EQ(lines_of(out.str()), lines_of(c.output)) << c.typed;
        EXPECT_EQ(lines_of(err.str()), c.errors) << c.typed;
        EXPECT_EQ(status, c.status) << c.typed;
    }
}

}  // namespace
