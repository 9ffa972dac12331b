// The report of a listing: exclusion, the paths reported, what does not open, failed writes.
#include "dialogue/listing_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"
#include "platform/errors.h"
#include "platform/file_input.h"
#include "platform/output_buffer.h"
#include "platform/win32_search.h"
#include "tests/support/system_errors.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

TEST(ListingReport, ExclusionIsACaseSensitiveSubstringTestOnTheWholePath) {
    struct Case {
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        {"d/report.dbx", true}, {"d/archive.zipper", true}, {"d/app.icon", true},
        {"d/x.db", true},       {"data.db/x", true},        {"d/A.ZIP", false},
        {"d/B.DB", false},      {"d/Icon.Ico", false},      {"d/db", false},
        {"d/zip.txt", false},   {"./notes", false},         {"d/a.zi", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dialogue::is_excluded(c.path), c.excluded) << c.path;
}

// The diagnostic of each system error, as a user reads it: the system's message on one line,
// without its final period or line break (Windows words them so), after the subject.
TEST(ListingReport, ADiagnosticCarriesTheSystemsMessageOnOneLine) {
    for (const testing_support::SystemError& e : testing_support::system_errors()) {
        std::ostringstream err;
        dialogue::diagnose("disk/cut", e.code, err);
        const std::string line = err.str();
        if (testing_support::messages_as_listed() || !e.system_words) {
            EXPECT_EQ(line, std::string("linecount: disk/cut: ") + e.message + "\n") << e.name;
            continue;
        }
        // Windows' own wording: only the form is known.
        const std::string start = "linecount: disk/cut: ";
        ASSERT_GT(line.size(), start.size() + 1) << e.name;
        EXPECT_EQ(line.substr(0, start.size()), start) << e.name;
        const std::string message = line.substr(start.size(), line.size() - start.size() - 1);
        EXPECT_EQ(line.back(), '\n') << e.name;
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << e.name << ": " << message;
        EXPECT_NE(message.back(), '.') << e.name << ": " << message;
        EXPECT_NE(message.back(), ' ') << e.name << ": " << message;
        EXPECT_NE(message.front(), ' ') << e.name << ": " << message;
        EXPECT_EQ(message.find("  "), std::string::npos) << e.name << ": " << message;
    }
}

// The exit status each system error gives when a file or a listing fails with it.
TEST(ListingReport, EachSystemErrorGivesItsStatus) {
    for (const testing_support::SystemError& e : testing_support::system_errors()) {
        EXPECT_EQ(platform::status_of(e.code), e.status) << e.name;
    }
}

// What the run says when memory cannot be had: the system's message for it, written without
// allocating into a buffer, cut to fit and terminated.
TEST(ListingReport, TheOutOfMemoryMessageIsTheSystemsOwn) {
    std::string expected;
    for (const testing_support::SystemError& e : testing_support::system_errors()) {
        const std::string name = e.name;
        if (name == "ENOMEM" || name == "ERROR_NOT_ENOUGH_MEMORY") {
            expected = testing_support::message_for(e.code);
        }
    }
    ASSERT_FALSE(expected.empty());
    char buffer[128];
    EXPECT_EQ(platform::out_of_memory_message(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    char small[5] = "xxxx";
    EXPECT_EQ(platform::out_of_memory_message(small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), expected.substr(0, 4));
    EXPECT_EQ(platform::out_of_memory_message(small, 0), 0u);
}

// Reports the listing of `dir`, named as typed; returns each reported line by entry name.
std::map<std::string, std::string> report(const std::string& dir, dialogue::Totals& totals) {
    dirstream::DIR* stream = dirstream::opendir(dir.c_str());
    EXPECT_NE(stream, nullptr) << dir;
    if (stream == nullptr) return {};
    dialogue::ListingReport listing;
    std::ostringstream out;
    EXPECT_TRUE(listing.report(dir, stream, totals, out, out));
    dirstream::closedir(stream);
    const std::string prefix = "Number of lines for file " + dir + "/";
    std::map<std::string, std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
        std::size_t is = line.rfind(" is ");
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        if (line.rfind(prefix, 0) != 0 || is == std::string::npos) continue;
        lines[line.substr(prefix.size(), is - prefix.size())] = line + '\n';
    }
    return lines;
}

TEST(ListingReport, ReportsCountedFilesAndSkipsExcludedOnes) {
    TempDir tmp;
    tmp.file("A.ZIP", "1\n2\n");
    tmp.file("B.DB", "");
    tmp.file("report.dbx", "1\n");
    tmp.file("archive.zipper", "1\n");
    tmp.file("app.icon", "1\n");
    dialogue::Totals totals{100, 7};
    auto lines = report(tmp.path(), totals);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines["A.ZIP"], "Number of lines for file " + tmp.path() + "/A.ZIP is 3\n");
    EXPECT_EQ(lines["B.DB"], "Number of lines for file " + tmp.path() + "/B.DB is 1\n");
    EXPECT_EQ(totals.lines, 104);
    EXPECT_EQ(totals.files, 9);
}

TEST(ListingReport, DirectoryPartWithDbExcludesEverything) {
    TempDir tmp;
    tmp.dir("data.db");
    tmp.file("data.db/plain.txt", "1\n");
    dialogue::Totals totals;
    EXPECT_TRUE(report(tmp.path() + "/data.db", totals).empty());
    EXPECT_EQ(totals.files, 0);
}

TEST(ListingReport, PathIsDirectoryThenSlashThenNameEvenAfterATrailingSeparator) {
    TempDir tmp;
    tmp.file("f", "x");
    dialogue::Totals totals;
    auto lines = report(tmp.path() + "/", totals);
    EXPECT_EQ(lines["f"], "Number of lines for file " + tmp.path() + "//f is 1\n");
    // Where '\' is a separator too, "dir\/f" opens like any other path.
    if (platform::system_search) {
        lines = report(tmp.path() + "\\", totals);
        EXPECT_EQ(lines["f"], "Number of lines for file " + tmp.path() + "\\/f is 1\n");
    }
}

TEST(ListingReport, EntriesThatDoNotOpenAsFilesAreSilent) {
    TempDir tmp;
    tmp.dir("sub");
    dialogue::Totals totals;
    EXPECT_TRUE(report(tmp.path(), totals).empty());
    EXPECT_EQ(totals.lines, 0);
    EXPECT_EQ(totals.files, 0);
}

// Files named as Windows' devices (CON, NUL...), as a Linux program or the extended-length form
// makes them: the listing opens them through the directory, so they are those files, counted,
// not the console or the null device.
TEST(ListingReport, FilesNamedAsDevicesAreThoseFiles) {
    TempDir tmp;
    const char* names[] = {"CON", "NUL", "AUX", "COM1", "con.txt"};
    // Where such a name in its ordinary form is the device, only the extended form names the file:
    // the files are made and removed so.
    auto file_of = [&tmp](const char* name) {
        fs::path path = fs::path(tmp.path()) / name;
        if (!platform::system_search) return path;
        return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
    };
    for (const char* name : names) std::ofstream(file_of(name), std::ios::binary) << "1\n";
    dialogue::Totals totals;
    auto lines = report(tmp.path(), totals);
    for (const char* name : names) {
        EXPECT_EQ(lines[name], "Number of lines for file " + tmp.path() + "/" + name + " is 2\n");
    }
    EXPECT_EQ(totals.files, 5);
    for (const char* name : names) {
        std::error_code ignored;
        fs::remove(file_of(name), ignored);
    }
}

TEST(ListingReport, FailedReportWriteIsReturned) {
    TempDir tmp;
    tmp.file("f", "x");
    dirstream::DIR* stream = dirstream::opendir(tmp.path().c_str());
    ASSERT_NE(stream, nullptr);
    dialogue::ListingReport listing;
    dialogue::Totals totals;
    std::ostringstream out;
    std::ostringstream err;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(listing.report(tmp.path(), stream, totals, out, err));
    dirstream::closedir(stream);
}

long no_room(const char*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

// A stream fails in a flush no check follows (standard error's, tied to standard output, or a
// status line's), and errno is something else's by the next write, which the failed stream no
// longer hands on: the reason is still the failed write's, asked of the buffer that remembers it.
TEST(ListingReport, TheOutputsFirstFailureKeepsItsErrnoWhicheverFlushMetIt) {
    platform::OutputBuffer buffer(no_room, false);
    std::ostream out(&buffer);
    std::ostringstream diagnostics;
    std::ostream err(diagnostics.rdbuf());
    err.tie(&out);
    out << "Number of lines for file d/a is 1\n";
    err << "linecount: d/b: Input/output error\n";
    ASSERT_TRUE(out.bad()) << "the tied flush did not fail";
    errno = EINTR;
    dialogue::OutputFailure failure;
    out << "Total Lines:1\n";
    EXPECT_FALSE(failure.check(out));
    EXPECT_EQ(failure.code(), ENOSPC);
    errno = EPIPE;
    EXPECT_FALSE(failure.check(out));
    EXPECT_EQ(failure.code(), ENOSPC) << "a later failure took the first one's place";

    // A stream whose buffer remembers nothing: errno as the failure left it, else EIO.
    for (int error : {EBADF, 0}) {
        std::ostringstream lost;
        lost.setstate(std::ios::badbit);
        dialogue::OutputFailure other;
        EXPECT_TRUE(dialogue::OutputFailure{}.check(diagnostics));
        errno = error;
        EXPECT_FALSE(other.check(lost));
        EXPECT_EQ(other.code(), error != 0 ? error : EIO);
    }
}

// On Windows a name that does not convert is listed under its short name, which opens, or as
// "?", which cannot; either way the listing and the count go on.
TEST(ListingReport, WideNameThatDoesNotConvertIsCountedByShortNameOrPassedOver) {
    if (!platform::system_search) GTEST_SKIP() << "names are bytes here and always convert";
    TempDir tmp;
    testing_support::write_bytes(tmp.fs_path() / L"\u65e5\u672c.txt", "1\n2\n");
    tmp.file("plain.txt", "x");
    testing_support::WorkingDir here(tmp.fs_path());
    std::istringstream in(".\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; }), 2);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    EXPECT_NE(text.find("Number of lines for file ./plain.txt is 1\n"), std::string::npos);
    bool short_name = text.find("~") != std::string::npos;
    EXPECT_NE(
        text.find(short_name ? "Total Lines:4\nTotal Files:2\n" : "Total Lines:1\nTotal Files:1\n"),
        std::string::npos)
        << text;
}

}  // namespace
