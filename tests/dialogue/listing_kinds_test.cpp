// What a listing opens, over the scripted search and the fake file layer (on both systems): only
// the entries the search says are files or links; a directory, device, FIFO or socket never.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/dialogue.h"
#include "dirstream/dirstream.h"
#include "tests/count/fake_file_input.h"
#include "tests/dirstream/fake_search.h"
#include "tests/support/system_errors.h"

namespace {

using namespace platform;  // on Windows some of the search's names are <windows.h> macros
using fake_search::Entry;
using fake_search::state;

constexpr platform::DWORD normal = 0x80;
constexpr platform::DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
// A link's own tag (IO_REPARSE_TAG_SYMLINK): the file it names is opened.
constexpr platform::DWORD symlink_tag = 0xA000000C;

const std::string prompt = "Directory to get files of (type \"exit\" to close): ";
const std::string question = "Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:";

std::string run(const std::string& input, std::string& err) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream errors;
    dialogue::run(in, out, errors, [](std::istream&, std::ostream&) { return 0; });
    err = errors.str();
    return out.str();
}

// Every entry is named "lines-N ...": the fake layer serves any such name as a file of N newlines
// if it is opened at all, so an entry that counts is one that was opened.
TEST(ListingKinds, OnlyFilesAndLinksAreOpened) {
    struct Kind {
        const char* what;
        platform::DWORD attributes;
        platform::DWORD tag;
        bool opened;
    };
    const Kind kinds[] = {
        {"file", normal, 0, true},
        {"hidden file", 0x22, 0, true},
        {"link", reparse, symlink_tag, true},
        {"directory", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"device", FILE_ATTRIBUTE_DEVICE, 0, false},
        {"fifo", reparse, platform::reparse_tag_fifo, false},
        {"socket", reparse, platform::reparse_tag_socket, false},
        {"character device", reparse, platform::reparse_tag_char, false},
        {"block device", reparse, platform::reparse_tag_block, false},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        state() = {};
        const std::wstring name =
            L"lines-2 " + std::wstring(kind.what, kind.what + std::strlen(kind.what));
        state().entries = {{name, L"", kind.attributes, kind.tag}};
        const std::int64_t served = fake_files::served_bytes;
        std::string err;
        std::string out = run("d\n", err);
        const std::string total =
            kind.opened ? "Total Lines:3\nTotal Files:1\n" : "Total Lines:0\nTotal Files:0\n";
        const std::string line =
            kind.opened ? "Number of lines for file d/lines-2 " + std::string(kind.what) + " is 3\n"
                        : "";
        EXPECT_EQ(out, prompt + line + total + prompt + question + "Error(2) opening \n");
        EXPECT_EQ(err, "");
        EXPECT_EQ(fake_files::served_bytes - served, kind.opened ? 2 : 0);
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// An entry whose type the search could not learn is no file: it is never opened, and why is told
// in its turn among the lines, its status the run's at the end; of one that was gone by then
// (its error says only that nothing is there) nothing is said.
TEST(ListingKinds, AnEntryOfUnknownTypeIsNotOpenedAndSaysWhy) {
    for (const testing_support::SystemError& error : testing_support::system_errors()) {
        SCOPED_TRACE(error.name);
        state() = {};
        // Enough entries on either side that the workers count them too.
        std::vector<Entry> entries;
        std::string lines;
        for (const char* side : {"before", "after"}) {
            for (int i = 0; i < 8; ++i) {
                const std::string name = "lines-1 " + std::string(side) + " " + std::to_string(i);
                entries.push_back({std::wstring(name.begin(), name.end()), L"", normal, 0});
                lines += "Number of lines for file EXIT/" + name + " is 2\n";
            }
            if (std::string_view(side) == "after") break;
            entries.push_back({L"lines-2 untyped", L"", reparse, platform::reparse_tag_untyped,
                               static_cast<platform::DWORD>(error.code)});
            if (error.status != ENOENT) {
                lines +=
                    "linecount: EXIT/lines-2 untyped: " + testing_support::message_for(error.code) +
                    "\n";
            }
        }
        state().entries = entries;
        const std::int64_t served = fake_files::served_bytes;
        std::istringstream in("EXIT\n");
        std::ostringstream both;  // the lines and the diagnostics, in the order they came
        const int status =
            dialogue::run(in, both, both, [](std::istream&, std::ostream&) { return 0; });
        const bool told = error.status != ENOENT;
        EXPECT_EQ(both.str(), prompt + lines + "Total Lines:32\nTotal Files:16\n");
        EXPECT_EQ(status, told ? error.status : 0);
        EXPECT_EQ(fake_files::served_bytes - served, 16);
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// A directory on a device that holds no disk files (the named pipes' on Windows, \\.\pipe\):
// nothing it lists is opened, whatever its attributes say; the device is asked of the directory
// as searched.
TEST(ListingKinds, NothingListedOnADeviceWithoutDiskFilesIsOpened) {
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "a device directory" : "a disk directory");
        state() = {};
        state().device_directory = device;
        state().entries = {{L"lines-2 pipe", L"", normal, 0}};
        std::string err;
        std::string out = run("\\\\.\\pipe\\\n", err);
        EXPECT_EQ(state().device_asked + L"*", state().pattern);
        EXPECT_EQ(state().device_asked.rfind(L"\\\\.\\pipe\\", 0), 0u);
        EXPECT_EQ(out.find("Number of lines") != std::string::npos, !device) << out;
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

// Many of each kind side by side, through the workers: the files count, nothing else is read.
TEST(ListingKinds, AMixedListingReadsOnlyItsFiles) {
    state() = {};
    std::vector<Entry> entries;
    for (int i = 0; i < 200; ++i) {
        const std::wstring n = std::to_wstring(i);
        entries.push_back({L"lines-1 file " + n, L"", normal, 0});
        entries.push_back({L"lines-1 fifo " + n, L"", reparse, platform::reparse_tag_fifo});
        entries.push_back({L"lines-1 device " + n, L"", FILE_ATTRIBUTE_DEVICE, 0});
        entries.push_back({L"lines-1 socket " + n, L"", reparse, platform::reparse_tag_socket});
    }
    state().entries = entries;
    const std::int64_t served = fake_files::served_bytes;
    std::string err;
    std::string out = run("d\n", err);
    EXPECT_NE(out.find("Total Lines:400\nTotal Files:200\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" fifo "), std::string::npos);
    EXPECT_EQ(out.find(" device "), std::string::npos);
    EXPECT_EQ(out.find(" socket "), std::string::npos);
    EXPECT_EQ(fake_files::served_bytes - served, 200);
    EXPECT_EQ(err, "");
}

// A file whose name neither converts nor has a short name is passed over, as ever, and said
// once on standard error for each such file (a link is the file it names; a name with a character
// no name holds here is no name either); a directory or a device under such a name is not, nor
// anything of an excluded listing. Standard output and the status stay as without the line.
TEST(ListingKinds, AFileWhoseNameCannotBeShownIsSaidOnStandardError) {
    const std::wstring cjk = L"lines-1 \x65e5\x672c";
    for (const char* name : {"d", "d.db"}) {
        SCOPED_TRACE(name);
        state() = {};
        state().entries = {{cjk, L"", normal, 0},
                           {L"lines-2 shown", L"", normal, 0},
                           {cjk, L"", FILE_ATTRIBUTE_DIRECTORY, 0},
                           {cjk, L"", FILE_ATTRIBUTE_DEVICE, 0},
                           {cjk, L"", reparse, symlink_tag},
                           {L"lines-1 C/", L"LINES-~1/", normal, 0}};
        const bool excluded = std::string(name) == "d.db";
        std::string err;
        std::string out = run(std::string(name) + "\n", err);
        const std::string said =
            "linecount: d: a file whose name cannot be shown here was passed over\n";
        EXPECT_EQ(err, excluded ? "" : said + said + said);
        const std::string listed =
            excluded
                ? "Total Lines:0\nTotal Files:0\n"
                : "Number of lines for file d/lines-2 shown is 3\nTotal Lines:3\nTotal Files:1\n";
        EXPECT_EQ(out, prompt + listed + prompt + question + "Error(2) opening \n");
        EXPECT_EQ(fake_files::open_now(), 0u);
    }
}

}  // namespace
