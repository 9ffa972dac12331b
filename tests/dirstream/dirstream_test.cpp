// The directory stream over the platform's real file search.
#include "dirstream/dirstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/win32_search.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WorkingDir;

namespace {

// Checks the stream against real directories, which the tests mostly build in a temporary
// directory of their own. Most of them call one helper that reads a name to its end, checks how
// the end behaves and returns the entries by name, leaving the test to compare a map. The entries
// "." and ".." are listed too, so a directory holding one file counts 3. This flag, the opposite
// of the platform's own, skips tests that make sense on one side or flips the expected result.
const bool posix_names = !platform::system_search;

// The fields of an entry apart from its name, copied by value so that the map stays usable after
// the stream is closed.
struct Listed {
    std::int32_t type;
    std::size_t namlen;
    std::uint16_t reclen;
    std::int32_t ino;
};

// Every entry of `name`, by name; fails the test when it does not open.
std::map<std::string, Listed> list(const std::string& name) {
    std::map<std::string, Listed> entries;
    dirstream::DIR* dir = dirstream::opendir(name.c_str());
    EXPECT_NE(dir, nullptr) << name << ": errno " << errno;
    // The check above records a failure but does not leave the function, so a null stream has to
    // be turned away here. The caller then gets an empty map.
    if (dir == nullptr) return entries;
    while (dirstream::dirent* e = dirstream::readdir(dir)) {
        // emplace reports false for a name already in the map, which is how an entry listed twice
        // is caught.
        EXPECT_TRUE(
            entries.emplace(e->d_name, Listed{e->d_type, e->d_namlen, e->d_reclen, e->d_ino})
                .second)
            << "listed twice: " << e->d_name;
    }
    // The loop has seen the end once; two more reads must still give null rather than start again.
    EXPECT_EQ(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(dirstream::readdir(dir), nullptr);
    EXPECT_EQ(dirstream::closedir(dir), 0);
    return entries;
}

TEST(DirStream, ListsEveryEntryWithItsKind) {
    TempDir tmp;
    tmp.file("a.txt", "x\n");
    tmp.file(".hidden");
    tmp.dir("sub");
    auto entries = list(tmp.path());
    // The three created here plus "." and "..". It must hold before the lookups below, since at()
    // throws on a missing name.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.at(".").type, dirstream::type_directory);
    EXPECT_EQ(entries.at("..").type, dirstream::type_directory);
    EXPECT_EQ(entries.at("sub").type, dirstream::type_directory);
    EXPECT_EQ(entries.at(".hidden").type, dirstream::type_file);
    const Listed& a = entries.at("a.txt");
    EXPECT_EQ(a.type, dirstream::type_file);
    EXPECT_EQ(a.namlen, 5u);
    EXPECT_EQ(a.reclen, sizeof(dirstream::dirent));
    EXPECT_EQ(a.ino, 0);
}

TEST(DirStream, FailsWithEnoentForNamesThatDoNotList) {
    TempDir tmp;
    std::string file = tmp.file("plain.txt", "x");
    // An existing file, with or without a trailing separator, gives the same ENOENT as a missing
    // name; errno does not tell them apart.
    const std::string names[] = {"", tmp.path() + "/missing", file, file + "/"};
    for (const std::string& name : names) {
        // Reset for every name, or the ENOENT of the previous pass could satisfy the check.
        errno = 0;
        EXPECT_EQ(dirstream::opendir(name.c_str()), nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
    }
    errno = 0;
    EXPECT_EQ(dirstream::opendir(nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(DirStream, RelativeNamesAndTrailingSeparatorsListTheSameDirectory) {
    TempDir tmp;
    tmp.dir("rel");
    tmp.file("rel/one", "1");
    // Relative names depend on the working directory. Declared after the temporary directory, this
    // object is destroyed before it.
    WorkingDir here(tmp.fs_path());
    for (const char* name : {"rel", "rel/", "./rel", "rel/../rel"}) {
        auto entries = list(name);
        // ".", ".." and "one", however the name is spelled.
        EXPECT_EQ(entries.size(), 3u) << name;
        EXPECT_EQ(entries.count("one"), 1u) << name;
    }
    EXPECT_EQ(list(".").count("rel"), 1u);
}

TEST(DirStream, NamesWithColonOrBackslashAreOrdinaryOnPosix) {
    if (!posix_names) GTEST_SKIP() << "':' and '\\' are separators here";
    TempDir tmp;
    // Two names end in a character Windows treats as a separator and one has it in the middle. If
    // the search took such an ending for a separator on POSIX, it would leave out the '/' and miss
    // the directory.
    for (const char* name : {"a:", "b\\", "c\\d"}) {
        std::string dir = tmp.dir(name);
        tmp.file(std::string(name) + "/inside");
        auto entries = list(dir);
        EXPECT_EQ(entries.count("inside"), 1u) << name;
        EXPECT_EQ(entries.size(), 3u) << name;
    }
}

TEST(DirStream, NonAsciiNamesRoundTripExactly) {
    if (!posix_names) GTEST_SKIP() << "names are bytes only on POSIX";
    TempDir tmp;
    std::string dir = tmp.dir("d\xc3\xa9j\xc3\xa0");              // UTF-8 "déjà"
    tmp.file("d\xc3\xa9j\xc3\xa0/\xe6\x97\xa5\xe6\x9c\xac.txt");  // UTF-8 CJK name
    // These bytes form no valid text, so they survive only if names are passed through without
    // conversion.
    tmp.file("d\xc3\xa9j\xc3\xa0/raw\xff\x80");                   // not UTF-8 at all
    auto entries = list(dir);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.count("\xe6\x97\xa5\xe6\x9c\xac.txt"), 1u);
    EXPECT_EQ(entries.count("raw\xff\x80"), 1u);
    // The length counts bytes: three letters and the two raw bytes.
    EXPECT_EQ(entries.at("raw\xff\x80").namlen, 5u);
}

TEST(DirStream, DevicesGetTheDeviceType) {
    // Also skipped where /dev/null does not exist, since the listing is of the machine's own /dev.
    if (!posix_names || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev here";
    auto entries = list("/dev");
    ASSERT_EQ(entries.count("null"), 1u);
    EXPECT_EQ(entries.at("null").type, dirstream::type_device);
}

// A name longer than 260 characters lists the directory it names, not one named by a prefix.
TEST(DirStream, LongNamesAreNotCutShort) {
    TempDir tmp;
    std::string parent = tmp.path() + "/";
    while (parent.size() < 259) parent += 'p';
    // Brings the parent to exactly 259 characters even if the temporary path was longer to begin
    // with. The first 260 characters of the child's name are then the parent and a '/', so a name
    // cut there would list the parent instead.
    parent = parent.substr(0, 259);
    fs::create_directories(parent);
    testing_support::write_bytes(parent + "/in-parent", "");
    // 259 + 1 + 40 = 300 characters. The marker files in the two directories show which one was
    // really listed.
    std::string child = parent + "/" + std::string(40, 'c');
    std::error_code error;
    fs::create_directories(child, error);
    if (error) GTEST_SKIP() << "this file system cannot hold " << child.size() << " characters";
    testing_support::write_bytes(child + "/in-child", "");
    ASSERT_GT(child.size(), 260u);
    auto entries = list(child);
    EXPECT_EQ(entries.count("in-child"), 1u);
    EXPECT_EQ(entries.count("in-parent"), 0u);
}

TEST(DirStream, ClosedirWithoutSearchSetsEbadfAndStillFrees) {
    // Allocated by hand because closedir frees what it is given. Only the search field is set, so
    // closedir must decide on that field without relying on the others.
    auto* dir = static_cast<dirstream::DIR*>(std::malloc(sizeof(dirstream::DIR)));
    ASSERT_NE(dir, nullptr);
    dir->search = nullptr;
    errno = 0;
    EXPECT_EQ(dirstream::closedir(dir), -1);  // frees dir: a leak checker would see it otherwise
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    // A null stream gets the same answer as one without a search, with nothing to free.
    EXPECT_EQ(dirstream::closedir(nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

// Where names are wide (Windows), a name outside the C locale's range does not convert: the
// entry comes out under its short name (Wine always makes one) or as "?", and the listing goes on.
TEST(DirStream, WideNameThatDoesNotConvertFallsBack) {
    if (posix_names) GTEST_SKIP() << "names are bytes here and always convert";
    TempDir tmp;
    testing_support::write_bytes(tmp.fs_path() / L"\u65e5\u672c.txt", "1\n2\n");
    tmp.file("plain.txt", "x");
    auto entries = list(tmp.path());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.count("plain.txt"), 1u);
    // Removing the three known names leaves the converted one as the only entry, so begin() finds
    // it whichever fallback was used.
    entries.erase(".");
    entries.erase("..");
    entries.erase("plain.txt");
    const auto& [name, entry] = *entries.begin();
    EXPECT_EQ(entry.namlen, name.size());
    if (name == "?") {
        EXPECT_EQ(entry.type, 0);
        EXPECT_EQ(entry.reclen, 0);
    } else {
        EXPECT_NE(name.find('~'), std::string::npos) << "not a short name: " << name;
        // A short name has at most 8 characters, a dot and 3 more: 12.
        EXPECT_LE(name.size(), 12u);
        EXPECT_EQ(entry.type, dirstream::type_file);
    }
}

// Case-insensitive names on Windows, case-sensitive ones on POSIX.
TEST(DirStream, NameCaseMattersOnlyOnPosix) {
    TempDir tmp;
    tmp.dir("mixed");
    WorkingDir here(tmp.fs_path());
    dirstream::DIR* dir = dirstream::opendir("MIXED");
    // The directory exists as "mixed", so the upper-case name opens where case is ignored and
    // fails where it counts.
    EXPECT_EQ(dir != nullptr, !posix_names);
    if (dir != nullptr) dirstream::closedir(dir);
}

}  // namespace
