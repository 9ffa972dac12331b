// The directory stream's logic over a scripted search: the paths a real disk cannot produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"
#include "tests/dirstream/fake_search.h"
#include "tests/support/system_errors.h"

namespace {

using namespace platform;
using fake_search::Entry;
using fake_search::state;
// Runs the directory stream, and the dialogue above it, against one scripted state instead of a
// disk. A test fills that state with entries and failure switches, opens and reads a stream, then
// checks the results together with the calls and arguments the fake recorded. The state is shared,
// so the fixture resets it before a test, and loops reset it themselves where counters or switches
// would carry over. The dialogue tests feed typed lines through string streams and compare the
// output and the exit status with exact values.
constexpr platform::DWORD dir_attr = FILE_ATTRIBUTE_DIRECTORY;
constexpr platform::DWORD dev_attr = FILE_ATTRIBUTE_DEVICE;

// Gives its tests a fresh script and makes them leak tests as well: a search still open when the
// body ends fails the test, even if the body never mentions handles.
class FakeDirStream : public ::testing::Test {
  protected:
    void SetUp() override { state() = {}; }
    void TearDown() override { EXPECT_EQ(state().open_handles, 0) << "a search was left open"; }

    // Replaces the entries and leaves the rest of the state alone, so switches set earlier still
    // hold and counters run on. An entry is its name, its short name (empty for none) and its
    // attributes.
    static void script(std::vector<Entry> entries) { state().entries = std::move(entries); }
};

TEST_F(FakeDirStream, EmptyNameFailsBeforeAnySearch) {
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(dirstream::opendir(""), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(state().full_path_asked.empty());
    EXPECT_EQ(state().find_first_calls, 0);
}

// Three scripted entries need one start and three further calls: the start yields ".", two calls
// yield ".." and "a.txt", and the last one finds the end.
TEST_F(FakeDirStream, FirstEntryComesFromTheStartAndTheEndIsFinal) {
    script({{L".", L"", dir_attr}, {L"..", L"", dir_attr}, {L"a.txt", L"", 0x20}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(state().find_first_calls, 1);

    dirstream::dirent* e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, ".");
    EXPECT_EQ(state().find_next_calls, 0) << "the first entry must come from the start";
    ASSERT_NE(dirstream::readdir(dir), nullptr);
    e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, "a.txt");
    EXPECT_EQ(e->d_namlen, 5u);

    EXPECT_EQ(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(state().find_next_calls, 3);
    // The read that met the end has closed the search already, before closedir is called.
    EXPECT_EQ(state().find_close_calls, 1);
    EXPECT_EQ(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(state().find_next_calls, 3) << "the system is asked again after the end";
    // Closing after the end still succeeds. That differs from a stream whose search is null, which
    // closedir answers with -1 and EBADF.
    EXPECT_EQ(dirstream::closedir(dir), 0);
    EXPECT_EQ(state().find_close_calls, 1) << "the search was closed twice";
}

TEST_F(FakeDirStream, AListingThatFailsPartWayEndsWithErrnoAndItsErrorKept) {
    // An error code the search gives: on POSIX an errno value, on Windows a Win32 error.
    const platform::DWORD failure = 5;
    struct Case {
        const char* what;
        // How many entries come out before the search stops, the one from the start included. With
        // 1, "." is listed and the first further call fails; with SIZE_MAX the stop is never
        // reached and the three entries run out by themselves.
        std::size_t fails_after;
        platform::DWORD error;
        int listing_error;  // what the stream reports afterwards
    };
    // ERROR_NO_MORE_FILES is the one stop here that counts as an ordinary end: with it the stream
    // lists two entries and reports no error, just as when the script runs out.
    const Case cases[] = {
        {"fails after two entries", 2, failure, static_cast<int>(failure)},
        {"fails on the first FindNextFileW", 1, failure, static_cast<int>(failure)},
        {"an early end that is no failure", 2, ERROR_NO_MORE_FILES, 0},
        {"the ordinary end", SIZE_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state() = {};
        script({{L".", L"", dir_attr}, {L"a", L"", 0x20}, {L"b", L"", 0x20}});
        state().fails_after = c.fails_after;
        state().next_error = c.error;
        dirstream::DIR* dir = dirstream::opendir("d");
        ASSERT_NE(dir, nullptr);
        std::size_t listed = 0;
        // A marker that is neither 0 nor a value expected from a failure. It shows whether an
        // ordinary end leaves errno untouched, which a start value of 0 could not tell from a
        // reset to 0.
        errno = 12345;
        while (dirstream::readdir(dir) != nullptr) ++listed;
        // The entries before a failure are still delivered: 2 or 1 for the early stops, and
        // min(SIZE_MAX, 3) = 3 for the full listing.
        EXPECT_EQ(listed, std::min<std::size_t>(c.fails_after, 3));
        // The failure is reported in two forms: errno holds the status made from the code, while
        // listing_error returns the system's code itself.
        EXPECT_EQ(errno,
                  c.listing_error != 0 ? testing_support::status_for(c.listing_error) : 12345)
            << "errno is set for a failure only";
        EXPECT_EQ(dirstream::listing_error(dir), c.listing_error);
        EXPECT_EQ(dirstream::readdir(dir), nullptr) << "entries after the end";
        // Reading again after the end must not clear the stored error, since a caller may ask for
        // it later.
        EXPECT_EQ(dirstream::listing_error(dir), c.listing_error);
        // Checked ahead of closedir, so it is the read that met the end or the failure that must
        // have closed the search.
        EXPECT_EQ(state().open_handles, 0) << "the search stays open after its end";
        EXPECT_EQ(dirstream::closedir(dir), 0);
    }
    // A null stream is accepted and has no error to report.
    EXPECT_EQ(dirstream::listing_error(nullptr), 0);
}

// A listing that breaks off does not stop the dialogue: it prints its totals, writes a diagnostic
// and asks for the next name. The failure is remembered and becomes the status once the dialogue
// ends.
TEST_F(FakeDirStream, AFailedListingIsADiagnosticAndTheStatusAfterExit) {
    const platform::DWORD failure = 5;
    // Names that open as no file anywhere: what was listed before the failure counts nothing.
    script({{L".", L"", dir_attr}, {L"no such file", L"", 0x20}, {L"never listed", L"", 0x20}});
    // "." and "no such file" come out, then the search fails, so "never listed" is not reached.
    // The same script serves both names typed below.
    state().fails_after = 2;
    state().next_error = failure;
    // EXIT is itself listed before the dialogue ends, which is why the error text has a line for
    // it too. The "n" answers the reset question, asked before the second listing's totals.
    std::istringstream in("d\nEXIT\nn\n");
    std::ostringstream out;
    std::ostringstream err;
    int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
    const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
    EXPECT_EQ(out.str(), prompt + "Total Lines:0\nTotal Files:0\n" + prompt +
                             "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:" +
                             "Total Lines:0\nTotal Files:0\n");
    const std::string message = testing_support::message_for(static_cast<int>(failure));
    EXPECT_EQ(err.str(), "linecount: d: " + message + "\nlinecount: EXIT: " + message + "\n");
    EXPECT_EQ(status, testing_support::status_for(static_cast<int>(failure)));
}

// The counterpart of reading to the end: here no read has closed the search, so closedir must do
// it, exactly once.
TEST_F(FakeDirStream, ClosingBeforeTheEndClosesTheSearch) {
    script({{L".", L"", dir_attr}, {L"..", L"", dir_attr}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(dirstream::closedir(dir), 0);
    EXPECT_EQ(state().find_close_calls, 1);
}

// The search pattern for the full path `full`: a separator only where it does not already end in
// one, then '*'. Windows appends '\' after all but '\', '/' or ':'; POSIX '/' after all but '/'.
std::wstring pattern_of(const std::wstring& full) {
    std::wstring pattern = full;
    if (platform::path_separators.find(full.back()) == std::wstring_view::npos) {
        pattern += platform::search_separator;
    }
    return pattern + L"*";
}

// The extended-length prefix switches off Windows' own clean-up of a path, so the name has to be
// made full and normalised before the prefix goes on. Each row pairs a typed name with the
// directory that must be searched for it.
TEST_F(FakeDirStream, SearchesTheExtendedLengthFormOfTheFullPath) {
    struct Case {
        std::wstring name;
        std::wstring searched;  // the full path in extended-length form
    };
    // 3 + 300 = 303 units, more than the 260 of the classic limit.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'n');
    const Case cases[] = {
        {L"C:\\d", L"\\\\?\\C:\\d"},
        // A drive letter as typed in lower case: the ordinary form would open CON or aux.txt in
        // it as the devices.
        {L"z:\\d", L"\\\\?\\z:\\d"},
        {L"C:\\d\\", L"\\\\?\\C:\\d\\"},
        {L"C:\\d/", L"\\\\?\\C:\\d\\"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:", L"\\\\?\\C:\\cwd"},
        {L"/", L"\\\\?\\C:\\"},
        {L"rel", L"\\\\?\\C:\\cwd\\rel"},
        {L"d ", L"\\\\?\\C:\\cwd\\d"},
        {L"d.", L"\\\\?\\C:\\cwd\\d"},
        {L"..", L"\\\\?\\C:\\"},
        {L"..\\up\\.\\d", L"\\\\?\\C:\\up\\d"},
        {L"\\\\server\\share\\d", L"\\\\?\\UNC\\server\\share\\d"},
        {L"//server/share/", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\C:\\as is", L"\\\\?\\C:\\as is"},
        {L"\\\\.\\C:\\device", L"\\\\.\\C:\\device"},
        // Past the classic limit, which the search refuses in the ordinary form.
        {deep, L"\\\\?\\" + deep},
    };
    // One entry is enough for the search to start. The state is not reset between rows, because
    // each open records its own pattern over the last.
    script({{L".", L"", dir_attr}});
    for (const Case& c : cases) {
        // Copies unit by unit, which is a correct narrowing only because the names in the table
        // are plain ASCII.
        std::string narrow(c.name.begin(), c.name.end());
        dirstream::DIR* dir = dirstream::opendir(narrow.c_str());
        ASSERT_NE(dir, nullptr) << narrow;
        EXPECT_EQ(state().pattern, pattern_of(c.searched)) << narrow;
        dirstream::closedir(dir);
    }
}

// Tests the fake rather than the stream, by calling its search directly.
TEST_F(FakeDirStream, TheOrdinaryFormPastTheLimitIsRefusedAsOnWindows) {
    // What the search would get if the full path went as it is: the fake enforces the limit
    // that Wine does not.
    script({{L".", L"", dir_attr}});
    // 3 + 300 + 2 = 305 units without the prefix. The refused call gives no handle, so there is
    // nothing to close.
    const std::wstring ordinary = L"C:\\" + std::wstring(300, L'n') + L"\\*";
    platform::WIN32_FIND_DATAW data;
    EXPECT_EQ(platform::FindFirstFileW(ordinary.c_str(), &data), INVALID_HANDLE_VALUE);
}

// The path of an entry must be built from the same name readdir settled on: the full name, else
// the short name, else none at all. A path made from the full name when the short one was reported
// would break that pairing.
TEST_F(FakeDirStream, EntryPathIsTheSearchedDirectoryAndTheNameItCameOutUnder) {
    const std::wstring long_name(49, L'f');
    const std::wstring cjk = L"\x65e5\x672c.txt";
    // One entry for each outcome, in order: a name that converts, one that does not but has a
    // short name, and one that has neither.
    script({{long_name, L"", 0x20}, {cjk, L"NIHON~1.TXT", 0x20}, {cjk, L"", 0x20}});
    // A 250-unit directory: its files' paths are 300 units long.
    const std::wstring dir_name = L"C:\\" + std::wstring(247, L'd');
    dirstream::DIR* dir = dirstream::opendir(std::string(dir_name.begin(), dir_name.end()).c_str());
    ASSERT_NE(dir, nullptr);
    std::wstring path;
    // The start has already fetched the first entry, yet until readdir hands it out there is no
    // current entry to give a path for.
    EXPECT_FALSE(dirstream::entry_path(dir, path)) << "before the first entry";
    // The search pattern without its '*' is the directory with its separator, which is what an
    // entry's path begins with.
    std::wstring in_dir = pattern_of(L"\\\\?\\" + dir_name);
    in_dir.pop_back();

    ASSERT_NE(dirstream::readdir(dir), nullptr);
    ASSERT_TRUE(dirstream::entry_path(dir, path));
    EXPECT_EQ(path, in_dir + long_name);
    // 4 units of prefix, 250 of directory, 1 separator and 49 of name: 304, so the path may not be
    // cut at 260 either.
    EXPECT_EQ(path.size(), 4 + 300u);

    ASSERT_NE(dirstream::readdir(dir), nullptr);
    ASSERT_TRUE(dirstream::entry_path(dir, path));
    EXPECT_EQ(path, in_dir + L"NIHON~1.TXT") << "the short name it came out under";

    dirstream::dirent* e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, "?");
    EXPECT_FALSE(dirstream::entry_path(dir, path)) << "the placeholder names no file";
    platform::native_path open;
    // The printable path "d/?" must not be used as a substitute when the entry has no real name.
    EXPECT_FALSE(dirstream::open_path(dir, "d/?", open)) << "nor opens one";
    dirstream::closedir(dir);
}

// The 303 characters must reach the full path step whole. A fixed buffer of 260 would cut the name
// and could list another directory.
TEST_F(FakeDirStream, WholeNameIsConvertedEvenPast260Characters) {
    script({{L".", L"", dir_attr}});
    std::string name = "C:\\" + std::string(300, 'n');
    dirstream::DIR* dir = dirstream::opendir(name.c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(state().full_path_asked.size(), name.size());
    dirstream::closedir(dir);
}

TEST_F(FakeDirStream, EveryFailureToStartGivesEnoentAndLeavesNothingOpen) {
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. It sets one failure switch on the state after the reset.
        void (*arrange)(fake_search::State&);
    };
    // The second row covers a path that no longer fits the length learnt first: the open gives up
    // instead of searching a cut path.
    const Case cases[] = {
        {"full path cannot be formed", [](fake_search::State& s) { s.full_path_fails = true; }},
        {"full path grew between calls", [](fake_search::State& s) { s.full_path_grows = true; }},
        {"search finds nothing", [](fake_search::State& s) { s.first_fails = true; }},
    };
    for (const Case& c : cases) {
        state() = {};
        script({{L".", L"", dir_attr}});
        c.arrange(state());
        errno = 0;
        EXPECT_EQ(dirstream::opendir("d"), nullptr) << c.what;
        EXPECT_EQ(errno, ENOENT) << c.what;
        // A search that did not start has no handle, so closing one here would mean closing an
        // invalid value.
        EXPECT_EQ(state().find_close_calls, 0) << c.what;
    }
}

// A search that cannot start reports 2 as every name that does not list, and a line on the error
// stream gives the system's reason (no permission, a file, a device error, too few descriptors or
// memory...), except where the reason is only that nothing is there (the codes whose status is
// ENOENT), as for a mistyped name.
TEST_F(FakeDirStream, ASearchThatCannotStartGivesItsReasonUnlessNothingIsThere) {
    struct Where {
        const char* what;
        void (*arrange)(fake_search::State&);
    };
    const Where wheres[] = {
        {"the full path", [](fake_search::State& s) { s.full_path_fails = true; }},
        {"the search", [](fake_search::State& s) { s.first_fails = true; }},
    };
    const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
    for (const testing_support::SystemError& e : testing_support::system_errors()) {
        // Decided by the status a code maps to and not by the code itself, since several system
        // codes can mean that nothing is there.
        const bool said = e.status != ENOENT;
        for (const Where& where : wheres) {
            SCOPED_TRACE(std::string(e.name) + " from " + where.what);
            state() = {};
            script({{L".", L"", dir_attr}});
            where.arrange(state());
            // Set after the switch, so that whichever step fails does so with this code.
            state().start_error = static_cast<platform::DWORD>(e.code);
            // Starts at a value no outcome below expects, so an open that leaves the reason
            // unwritten is noticed.
            int reason = -1;
            errno = 0;
            EXPECT_EQ(dirstream::opendir(std::string_view("d"), reason), nullptr);
            EXPECT_EQ(errno, ENOENT);
            // errno is ENOENT in both cases, so the reason is what separates them: the system's
            // code, or 0 when nothing is there.
            EXPECT_EQ(reason, said ? e.code : 0);
            EXPECT_EQ(state().open_handles, 0);

            // The switches are still set, so the dialogue meets the same failure and must turn the
            // reason into its one line of error text.
            std::istringstream in("d\n");
            std::ostringstream out;
            std::ostringstream err;
            int status =
                dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
            EXPECT_EQ(out.str(), prompt + "Error(2) opening d\n");
            EXPECT_EQ(err.str(),
                      said ? "linecount: d: " + testing_support::message_for(e.code) + "\n" : "");
            EXPECT_EQ(status, 2);
        }
    }
    // A name that lists has no reason.
    state() = {};
    script({{L".", L"", dir_attr}});
    // Success must write the reason too: it goes from -1 to 0.
    int reason = -1;
    dirstream::DIR* dir = dirstream::opendir(std::string_view("d"), reason);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(reason, 0);
    dirstream::closedir(dir);
}

// The causes a user meets, each by its code on this side: standard output and the status are
// those of every name that does not list, and standard error gives the reason, except for a name
// that is not there.
TEST_F(FakeDirStream, EachCauseOfANameThatDoesNotListSaysWhyUnlessNothingIsThere) {
    struct Cause {
        const char* what;
        const char* posix;  // the code's name on each side
        const char* windows;
        bool said;
    };
    // A row names its code for both systems, and the lookup below takes whichever this side's
    // table has. Two causes may share a POSIX code, as EIO does, and then the same code is run
    // twice.
    const Cause causes[] = {
        {"a directory that cannot be read", "EACCES", "ERROR_ACCESS_DENIED", true},
        {"a file typed as a directory", "ENOTDIR", "ERROR_DIRECTORY", true},
        {"a loop of links", "ELOOP", "ERROR_CANT_RESOLVE_FILENAME", true},
        {"a name too long", "ENAMETOOLONG", "ERROR_FILENAME_EXCED_RANGE", true},
        {"a device error", "EIO", "ERROR_IO_DEVICE", true},
        {"a drive not ready", "EIO", "ERROR_NOT_READY", true},
        {"no such file", "ENOENT", "ERROR_FILE_NOT_FOUND", false},
        {"no such path", "ENOENT", "ERROR_PATH_NOT_FOUND", false},
    };
    const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.what);
        const testing_support::SystemError* error = nullptr;
        for (const testing_support::SystemError& e : testing_support::system_errors()) {
            if (std::strcmp(e.name, cause.posix) == 0 || std::strcmp(e.name, cause.windows) == 0) {
                error = &e;
            }
        }
        // Stops the test here, because the code is read through this pointer below.
        ASSERT_NE(error, nullptr) << "this side's table lacks the code";
        state() = {};
        script({{L".", L"", dir_attr}});
        state().first_fails = true;
        state().start_error = static_cast<platform::DWORD>(error->code);
        // The second line is not reached: a name that does not list ends the dialogue, so the
        // output holds a single prompt.
        std::istringstream in("secret\nexit\n");
        std::ostringstream out;
        std::ostringstream err;
        int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
        EXPECT_EQ(out.str(), prompt + "Error(2) opening secret\n");
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err.str(),
                  cause.said
                      ? "linecount: secret: " + testing_support::message_for(error->code) + "\n"
                      : "");
    }
}

// A name longer than any path the system takes is refused for being too long before a wide form
// or a full path is made of it; one at the limit is searched.
TEST_F(FakeDirStream, ANameLongerThanAnyPathIsRefusedBeforeItIsConverted) {
    script({{L".", L"", dir_attr}});
    const std::string at_limit(platform::longest_listed_name, 'n');
    int reason = -1;
    dirstream::DIR* dir = dirstream::opendir(at_limit, reason);
    // The whole name got as far as the full path step, so the limit itself is still allowed.
    EXPECT_EQ(state().full_path_asked.size(), at_limit.size());
    EXPECT_EQ(reason, 0);
    // No stream is insisted on, as a reason of 0 also goes with a name that is not there.
    if (dir != nullptr) dirstream::closedir(dir);

    // Clears the path and the call count left by the open at the limit; otherwise the checks for
    // an untouched search would see them.
    state() = {};
    script({{L".", L"", dir_attr}});
    // The first length past the limit, and one so large that converting it would be costly.
    for (std::size_t length : {platform::longest_listed_name + 1, std::size_t{10'000'000}}) {
        const std::string name(length, 'n');
        errno = 0;
        EXPECT_EQ(dirstream::opendir(name, reason), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(reason, static_cast<int>(platform::name_too_long));
        EXPECT_EQ(state().full_path_asked, L"");
        EXPECT_EQ(state().find_first_calls, 0);
    }
}

// The exception to the ENOENT rule: when the name itself cannot be converted, the conversion's
// EILSEQ stays in errno and no search starts.
TEST_F(FakeDirStream, NameThatDoesNotConvertKeepsTheConversionsErrno) {
    errno = 0;
    EXPECT_EQ(dirstream::opendir("bad\xff"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(state().find_first_calls, 0);
}

// The same errno seen from the dialogue: it appears as the number in Error(...), becomes the
// status, and the name is echoed with its bad byte unchanged.
TEST_F(FakeDirStream, AConversionsErrnoReachesTheReportAndTheExitStatus) {
    std::istringstream in("bad\xff\n");
    std::ostringstream out;
    std::ostringstream err;
    int status = dialogue::run(in, out, err, [](std::istream&, std::ostream&) { return 0; });
    EXPECT_EQ(status, EILSEQ);
    EXPECT_EQ(out.str(), "Directory to get files of (type \"exit\" to close): Error(" +
                             std::to_string(EILSEQ) + ") opening bad\xff\n");
}

TEST_F(FakeDirStream, UnconvertibleNamesFallBackToShortNameThenPlaceholder) {
    const std::wstring cjk = L"\x65e5\x672c.txt";
    script({{cjk, L"", 0x20}, {cjk, L"NIHON~1.TXT", 0x20}, {L"after", L"", 0x20}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);

    dirstream::dirent* e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    // The placeholder keeps the entry in the listing but has 0 for its type, record length and
    // inode. An ordinary entry has a type and the size of dirent as its record length, so a caller
    // can tell the two apart.
    EXPECT_STREQ(e->d_name, "?");
    EXPECT_EQ(e->d_namlen, 1u);
    EXPECT_EQ(e->d_type, 0);
    EXPECT_EQ(e->d_reclen, 0);
    EXPECT_EQ(e->d_ino, 0);

    e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, "NIHON~1.TXT");
    EXPECT_EQ(e->d_namlen, 11u);
    EXPECT_EQ(e->d_type, dirstream::type_file);
    EXPECT_EQ(e->d_reclen, sizeof(dirstream::dirent));

    e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr) << "the listing must go on after the placeholder";
    EXPECT_STREQ(e->d_name, "after");
    dirstream::closedir(dir);
}

// A name that converts but holds a character no name holds here (a separator; on Windows also the
// control characters and < > : " | ? *), as Wine hands out names it cannot convert, is not the
// entry's name: the short name stands in for it where that has none, else the placeholder.
TEST_F(FakeDirStream, ANameWithACharacterNoNameHoldsFallsBackToShortNameThenPlaceholder) {
    script({{L"naC/ve.txt", L"NAC~1.TXT", 0x20},
            {L"naC/ve.txt", L"NAC/~H0T.TXT", 0x20},
            {L"naC/ve.txt", L"", 0x20}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    std::wstring path;
    for (dirstream::dirent* e; (e = dirstream::readdir(dir)) != nullptr;) {
        names.push_back(e->d_name);
        EXPECT_EQ(e->d_namlen, std::strlen(e->d_name));
        EXPECT_EQ(dirstream::entry_path(dir, path), names.back() != "?");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NAC~1.TXT", "?", "?"}));
    dirstream::closedir(dir);
    if (platform::not_in_names.size() > 1) {  // Windows' rules
        script({{L"f\x17%.txt", L"", 0x20},
                {L"a*b", L"", 0x20},
                {L"x:y", L"", 0x20},
                {L"a\x7f b", L"", 0x20}});
        dir = dirstream::opendir("d");
        ASSERT_NE(dir, nullptr);
        names.clear();
        for (dirstream::dirent* e; (e = dirstream::readdir(dir)) != nullptr;)
            names.push_back(e->d_name);
        EXPECT_EQ(names, (std::vector<std::string>{"?", "?", "?", "a\x7f b"}));
        dirstream::closedir(dir);
    }
}

// Only the placeholder of what the search says is a file is a file passed over unshown; a
// directory or a device under the placeholder, a name that converts or falls back to its short
// name, and a file named "?" itself where that is a name, are not.
TEST_F(FakeDirStream, OnlyAPlaceholderFileIsAnUnshownFile) {
    const std::wstring cjk = L"\x65e5\x672c";
    script({{cjk, L"", 0x20},
            {cjk, L"", dir_attr},
            {cjk, L"", FILE_ATTRIBUTE_DEVICE},
            {cjk, L"NIHON~1", 0x20},
            {L"?", L"", 0x20},
            {L"plain", L"", 0x20},
            {L"naC/ve.txt", L"NAC/~H0T.TXT", 0x20}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);
    EXPECT_FALSE(dirstream::unshown_file(dir)) << "before the first entry";
    std::vector<bool> unshown;
    while (dirstream::readdir(dir) != nullptr) unshown.push_back(dirstream::unshown_file(dir));
    // A name "?" is a name on POSIX, and on Windows one no name is.
    const bool question_mark_unshown = platform::not_in_names.find(L'?') != std::wstring_view::npos;
    EXPECT_EQ(unshown,
              (std::vector<bool>{true, false, false, false, question_mark_unshown, false, true}));
    dirstream::closedir(dir);
    EXPECT_FALSE(dirstream::unshown_file(nullptr));
}

// The device bit is tested before the directory bit, so an entry with both is a device. Attributes
// with neither bit, 0 included, make a file.
TEST_F(FakeDirStream, TypeComesFromTheAttributesDeviceFirst) {
    struct Case {
        platform::DWORD attributes;
        std::int32_t type;
    };
    const Case cases[] = {{dev_attr | dir_attr, dirstream::type_device},
                          {dev_attr, dirstream::type_device},
                          {dir_attr | 0x20, dirstream::type_directory},
                          {0x20, dirstream::type_file},
                          {0, dirstream::type_file}};
    for (const Case& c : cases) {
        script({{L"x", L"", c.attributes}});
        dirstream::DIR* dir = dirstream::opendir("d");
        ASSERT_NE(dir, nullptr);
        dirstream::dirent* e = dirstream::readdir(dir);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->d_type, c.type) << std::hex << c.attributes;
        dirstream::closedir(dir);
    }
}

TEST_F(FakeDirStream, LongEntryNameIsCutTo260Bytes) {
    // 200 units of two bytes each: 400 bytes, of which the first 260 fit.
    script({{std::wstring(200, L'\x00e9'), L"", 0x20}});
    dirstream::DIR* dir = dirstream::opendir("d");
    ASSERT_NE(dir, nullptr);
    dirstream::dirent* e = dirstream::readdir(dir);
    ASSERT_NE(e, nullptr);
    // The length reported is that of the cut name and not the original 400. The cut counts bytes;
    // here 260 / 2 = 130 whole characters remain, so none is split.
    EXPECT_EQ(e->d_namlen, 260u);
    // The terminator follows the 260 bytes, so the name's buffer has room for one more.
    EXPECT_EQ(std::strlen(e->d_name), 260u);
    EXPECT_EQ(std::string(e->d_name, 2), "\xc3\xa9");
    dirstream::closedir(dir);
}

}  // namespace
