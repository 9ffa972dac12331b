// The open of a listed entry, on the system's own file layer: a regular file opens for reading and
// reads its bytes; a directory, a missing entry and a link to nothing are no file.
#include "platform/file_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

// What open_regular_file makes of `path`; `text` gets the bytes of a file it opened.
platform::open_status open_and_read(const std::string& path, std::string& text) {
    platform::native_path native;
    if (!platform::native_from_narrow(path, native)) return platform::open_status::failed;
    platform::opened_file opened;
    int error = 0;
    const platform::open_status status = platform::open_regular_file(native.c_str(), opened, error);
    text.clear();
    if (status != platform::open_status::opened) return status;
    char buffer[256];
    for (std::ptrdiff_t n; (n = platform::read_file(opened.file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(opened.size, static_cast<std::int64_t>(text.size())) << path;
    platform::close_file(opened.file);
    return status;
}

TEST(FileInput, OnlyARegularFileOrALinkToOneOpens) {
    TempDir tmp;
    const std::string file = tmp.file("file", "one\ntwo\n");
    tmp.dir("directory");
    std::error_code error;
    std::filesystem::create_symlink("file", tmp.fs_path() / "link", error);
    const bool links = !error;
    std::filesystem::create_symlink("nowhere", tmp.fs_path() / "dangling", error);
    std::filesystem::create_directory_symlink("directory", tmp.fs_path() / "link-to-directory",
                                              error);
    struct Case {
        const char* name;
        bool opens;
        bool needs_links;
    };
    const Case cases[] = {
        {"file", true, false}, {"directory", false, false}, {"missing", false, false},
        {"link", true, true},  {"dangling", false, true},   {"link-to-directory", false, true},
    };
    for (const Case& c : cases) {
        if (c.needs_links && !links) continue;
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(open_and_read(tmp.path() + "/" + c.name, text),
                  c.opens ? platform::open_status::opened : platform::open_status::not_a_file);
        EXPECT_EQ(text, c.opens ? "one\ntwo\n" : "");
    }
    if (!links) std::printf("(no links made here: only files and directories opened)\n");
}

}  // namespace
