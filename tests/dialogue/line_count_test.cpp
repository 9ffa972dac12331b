// The line count of one entry: contents, block boundaries, exclusion and what does not open.
#include "line_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "dialogue.h"
#include "file_input.h"
#include "temp_dir.h"
#include "win32_search.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// Checks which paths are excluded, what count_entry prints and adds to the totals for given names,
// and how a failed write comes back. Most tests build a temporary directory and go through
// report(), which gives each name its own stream and keeps the text by name, so an entry that
// prints nothing has no key in the map. The last test instead drives a whole dialogue::run from
// typed input, because the names must come from a real listing there.
TEST(LineCount, ExclusionIsACaseSensitiveSubstringTestOnTheWholePath) {
    struct Case {
        const char* path;
        bool excluded;
    };
    // The excluded paths contain ".db", ".zip" or ".ico" somewhere, not just at the end:
    // "archive.zipper" and "data.db/x" match. Upper case does not match, nor does "db" or "zip"
    // without the dot before it, nor the cut-off ".zi".
    const Case cases[] = {
        {"d/report.dbx", true}, {"d/archive.zipper", true}, {"d/app.icon", true},
        {"d/x.db", true},       {"data.db/x", true},        {"d/A.ZIP", false},
        {"d/B.DB", false},      {"d/Icon.Ico", false},      {"d/db", false},
        {"d/zip.txt", false},   {"./notes", false},         {"d/a.zi", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dialogue::is_excluded(c.path), c.excluded) << c.path;
}

// Lists `dir` through count_entry for each name; returns the reported lines by path.
std::map<std::string, std::string> report(const std::string& dir,
                                          std::initializer_list<const char*> names,
                                          dialogue::Totals& totals) {
    dialogue::LineCounter counter;
    std::map<std::string, std::string> lines;
    for (const char* name : names) {
        std::ostringstream out;
        // Reports and diagnostics share the stream, so a diagnostic also leaves a key in the map
        // and breaks the tests that expect it to be empty.
        EXPECT_TRUE(counter.count_entry(dir, name, totals, out, out));
        if (!out.str().empty()) lines[name] = out.str();
    }
    return lines;
}

TEST(LineCount, ReportsCountedFilesAndSkipsExcludedOnes) {
    TempDir tmp;
    tmp.file("A.ZIP", "1\n2\n");
    tmp.file("B.DB", "");
    tmp.file("report.dbx", "1\n");
    tmp.file("archive.zipper", "1\n");
    tmp.file("app.icon", "1\n");
    // Starting from non-zero totals shows that counts are added to them: 100 + 3 + 1 lines and 7 +
    // 2 files.
    dialogue::Totals totals{100, 7};
    auto lines =
        report(tmp.path(), {"A.ZIP", "B.DB", "report.dbx", "archive.zipper", "app.icon"}, totals);
    // This comes before the lookups, since operator[] on the map would insert an empty text for a
    // missing name and change the size.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines["A.ZIP"], "Number of lines for file " + tmp.path() + "/A.ZIP is 3\n");
    EXPECT_EQ(lines["B.DB"], "Number of lines for file " + tmp.path() + "/B.DB is 1\n");
    EXPECT_EQ(totals.lines, 104);
    EXPECT_EQ(totals.files, 9);
}

TEST(LineCount, DirectoryPartWithDbExcludesEverything) {
    TempDir tmp;
    tmp.dir("data.db");
    tmp.file("data.db/plain.txt", "1\n");
    dialogue::Totals totals;
    // The file's own name would pass; the ".db" in the directory part of the path excludes it.
    EXPECT_TRUE(report(tmp.path() + "/data.db", {"plain.txt"}, totals).empty());
    EXPECT_EQ(totals.files, 0);
}

TEST(LineCount, PathIsDirectoryThenSlashThenNameEvenAfterATrailingSeparator) {
    TempDir tmp;
    tmp.file("f", "x");
    dialogue::Totals totals;
    auto lines = report(tmp.path() + "/", {"f"}, totals);
    // The slash is added without looking at how the directory ends, hence the double one. "x" has
    // no newline and counts as 1 line.
    EXPECT_EQ(lines["f"], "Number of lines for file " + tmp.path() + "//f is 1\n");
    // Where '\' is a separator too, "dir\/f" opens like any other path.
    if (platform::search_separator == L'\\') {
        lines = report(tmp.path() + "\\", {"f"}, totals);
        EXPECT_EQ(lines["f"], "Number of lines for file " + tmp.path() + "\\/f is 1\n");
    }
}

TEST(LineCount, EntriesThatDoNotOpenAsFilesAreSilent) {
    TempDir tmp;
    tmp.dir("sub");
    dialogue::Totals totals;
    EXPECT_TRUE(report(tmp.path(), {".", "..", "sub", "missing", "?"}, totals).empty());
    EXPECT_EQ(totals.lines, 0);
    EXPECT_EQ(totals.files, 0);
}

TEST(LineCount, FailedReportWriteIsReturned) {
    TempDir tmp;
    tmp.file("f", "x");
    dialogue::LineCounter counter;
    dialogue::Totals totals;
    std::ostringstream out;
    std::ostringstream err;
    // With badbit set beforehand each insertion into the stream fails, so the file is counted but
    // its report cannot be written.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(counter.count_entry(tmp.path(), "f", totals, out, err));
}

// On Windows a name that does not convert is listed under its short name, which opens, or as
// "?", which cannot; either way the listing and the count go on.
TEST(LineCount, WideNameThatDoesNotConvertIsCountedByShortNameOrPassedOver) {
    if (platform::search_separator != L'\\')
        GTEST_SKIP() << "names are bytes here and always convert";
    TempDir tmp;
    testing_support::write_bytes(tmp.fs_path() / L"\u65e5\u672c.txt", "1\n2\n");
    tmp.file("plain.txt", "x");
    // The typed directory is ".", so the process has to be inside the temporary directory while
    // run() lists it.
    testing_support::WorkingDir here(tmp.fs_path());
    std::istringstream in(".\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; }), 2);
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    EXPECT_NE(text.find("Number of lines for file ./plain.txt is 1\n"), std::string::npos);
    // A "~" in the output is taken as the mark of a short name. Then both files count, 3 + 1
    // lines; otherwise plain.txt alone gives 1.
    bool short_name = text.find("~") != std::string::npos;
    EXPECT_NE(
        text.find(short_name ? "Total Lines:4\nTotal Files:2\n" : "Total Lines:1\nTotal Files:1\n"),
        std::string::npos)
        << text;
}

}  // namespace
